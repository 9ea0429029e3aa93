// zeblin --nodes DIR...: one line per node of a multi-node host, each node read as a run of
// that node reads it (its DIR taken as /G takes a directory), painted on the console.
//
// A line holds the node's place in the list and its directory's last name, then the
// caller's name, city, access level, connect rate and minutes left, or, where the node
// has no usable caller, why (in --explain's words, cut to fit). The screen is the PC's
// 80x25: twenty nodes at most, and a line saying how many more were not shown; nothing
// scrolls. No file is written: the cache is a run's to write. With --watch the list
// stands and is painted again as --watch paints the status screen.
#pragma once

#include "status/whole_arguments.h"

constexpr int kNodesShown = 20;

int show_nodes(const WholeArguments& whole, int argc, const char* const* argv);
