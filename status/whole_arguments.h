// The whole arguments that no host passes: --help (or /?), --version, --explain, --watch
// and --nodes.
//
// A host gives zeblin switches only, so these never meet a host's run; every other
// argument is a switch or ignored, as the run has always taken them. After --nodes every
// argument that does not begin with "--" is a host directory (a Linux path begins with
// "/", which the switch rule would read as a switch), so the switches of the nodes come
// before it.
#pragma once

enum class RunKind {
  status_screen,  // a run
  help,
  version,
  explain,
  watch,        // the status screen, painted again whenever it changes
  nodes,        // one line per node; with watch, painted again likewise
  usage_error,  // whole arguments that do not go together
};

struct WholeArguments {
  RunKind kind = RunKind::status_screen;
  bool watch = false;             // --watch given (kind watch, or nodes kept up)
  int switch_count = 0;           // arguments of the run: argv[0] up to --nodes, or all
  int nodes_at = 0;               // the index of --nodes; the host directories follow it
  const char* problem = nullptr;  // usage_error: what does not go together
};

// The first of --help (or /? or -?), --version and --explain decides; then --nodes and
// --watch, which paint the console and so refuse /B and /Q.
WholeArguments read_whole_arguments(int argc, const char* const* argv);

// Whether argv[i], an argument after --nodes, is a host directory.
bool is_node_directory(const char* argument);

// The texts of --help and --version, on standard output; a usage error on standard error.
void print_help();
void print_version();
void print_usage_error(const char* problem);
