// What a test that runs a program as another user (nobody, when the tests run as root) needs
// where that user can reach it. A checkout may lie where only its owner may enter (a clone
// under /root, or in a `mktemp -d` folder), and so may $TMPDIR: the user could then neither
// start the program built there nor open a tree made there.
#pragma once

#include <string>

namespace zeblin_test {

constexpr int kNobody = 65534;  // user and group id of nobody

// A folder under which every user can reach what is made: $TMPDIR when every folder on its
// path lets others pass, else /tmp.
std::string temp_root_for_other_users();

// A copy of the program at binary in a folder every user can reach and run it from, made
// once per binary and test program and removed when the test program ends. The copy is the
// same bytes; the program finds nothing beside itself. Empty when it cannot be made.
std::string program_for_other_users(const std::string& binary);

}  // namespace zeblin_test
