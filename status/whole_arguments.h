// The whole arguments that no host passes: --help (or /?), --version and --explain.
//
// A host gives zeblin switches only, so these never meet a host's run; every other
// argument is a switch or ignored, as the run has always taken them.
#pragma once

enum class RunKind { status_screen, help, version, explain };

// The first of --help (or /? or -?), --version and --explain among the arguments;
// status_screen when none is given.
RunKind run_kind(int argc, const char* const* argv);

// The texts of --help and --version, on standard output.
void print_help();
void print_version();
