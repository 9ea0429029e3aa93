// --help and --version texts, and which whole arguments a run was given.
#include "status/whole_arguments.h"

#include <cstring>

#include "platform/std_output.h"
#include "status/settings.h"

namespace {

// One literal that print_help writes whole. Its switch letters are those read_switches looks up,
// and nothing ties the two together, so a switch added there has to be added here by hand.
constexpr char kHelp[] =
    "usage: zeblin [/B] [/Cfile] [/Gdirectory] [/M] [/Q] [/S] [/U]\n"
    "       zeblin --watch [switches]\n"
    "       zeblin [--watch] [switches] --nodes DIR [DIR...]\n"
    "       zeblin --explain [switches]\n"
    "       zeblin --help | /? | --version\n"
    "\n"
    "Paints the status screen of the caller online at a DOS-era BBS host, from the host's\n"
    "own files, and exits with a status chosen by the caller's connect rate.\n"
    "\n"
    "  /B          ANSI mode: the screen goes to standard output as ANSI text\n"
    "  /Cfile      read the caller number from file in the record directory\n"
    "  /Gdir       the host directory (overrides GTPATH)\n"
    "  /M          monochrome\n"
    "  /Q          quiet: paint nothing, only find and cache the connect rate; status 0\n"
    "  /S          scan only the last 512 bytes of GT.LOG\n"
    "  /U          take the connect rate from ZEBLIN.BBS and do not rewrite it\n"
    "  --watch     keep the console screen up: paint it again within half a second of a\n"
    "              change to a host file the run read or looked for, and at each new\n"
    "              minute; each painting is a run (it rewrites ZEBLIN.BBS unless /U);\n"
    "              Ctrl-C, SIGTERM or SIGHUP end it with status 0; not with /B or /Q\n"
    "  --nodes DIR...\n"
    "              one line per node, DIR its host directory as /G takes it: the caller,\n"
    "              city, access level, connect rate and minutes left, or why there is\n"
    "              no usable caller; writes no file; the switches before --nodes apply\n"
    "              to every node; up to 20 nodes are shown\n"
    "  --explain   read as a run with these switches does, paint and write nothing, and\n"
    "              report each host file, where it was found and what the run takes\n"
    "              from it, with what to do where a run goes wrong; exits with the\n"
    "              status the run would\n"
    "\n"
    "Environment: GTPATH (the host directory), ZEBLIN_DRIVE_X (the Linux directory of DOS\n"
    "drive X:), TZ, NO_COLOR (a console painted without colour).\n"
    "Exit status: 0 to 5 by connect rate (0, 300, 1200, 2400, 9600, other), 0 with /Q,\n"
    "255 when the caller has no usable user record; --watch and --nodes end with 0,\n"
    "with 2 when their arguments do not go together, and --watch with 1 when there is\n"
    "no terminal or the files cannot be watched.\n"
    "See zeblin(1).\n";

void write_text(const char* text) {
  stdout_write(text, static_cast<int>(strlen(text)));
}

bool is_help(const char* argument) {
  // "/?" is how DOS programs are asked for their help; the switch rule gives it the
  // letter "?", which no run reads, so a host never passes it.
  return strcmp(argument, "--help") == 0 || strcmp(argument, "/?") == 0 ||
         strcmp(argument, "-?") == 0;
}

}  // namespace

// Only a leading "--" rules an argument out, because host directories may start with "/". After
// --nodes, even "/M" or an empty argument counts as a directory.
bool is_node_directory(const char* argument) {
  return strncmp(argument, "--", 2) != 0;
}

WholeArguments read_whole_arguments(int argc, const char* const* argv) {
  WholeArguments whole;
  RunKind first = RunKind::status_screen;  // of --help, --version and --explain
  bool explain = false;
  int directories = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // This comes before the help test, so "/?" after --nodes is counted as a directory, while
    // "--help" there still asks for the help.
    if (whole.nodes_at > 0 && is_node_directory(argument)) {
      ++directories;
      continue;
    }
    RunKind kind = is_help(argument)                    ? RunKind::help
                   : strcmp(argument, "--version") == 0 ? RunKind::version
                   : strcmp(argument, "--explain") == 0 ? RunKind::explain
                                                        : RunKind::status_screen;
    // The earliest of the three wins: "--version --explain" prints the version, and "--explain
    // --version" explains.
    if (kind != RunKind::status_screen && first == RunKind::status_screen) first = kind;
    explain |= kind == RunKind::explain;
    if (strcmp(argument, "--watch") == 0) whole.watch = true;
    // A second --nodes does not move the start of the list; since it begins with "--", it is not
    // counted as a directory either.
    if (strcmp(argument, "--nodes") == 0 && whole.nodes_at == 0) whole.nodes_at = i;
  }
  // Used as an argc by find_switch, so it counts the program name. For "zeblin /M --nodes /b /c"
  // it is 2: /M is seen, and the directory /b is not mistaken for the switch /B.
  whole.switch_count = whole.nodes_at > 0 ? whole.nodes_at : argc;
  // Settled ahead of the checks below, so help and version are given even when the other arguments
  // contradict each other.
  if (first == RunKind::help || first == RunKind::version) {
    whole.kind = first;
    return whole;
  }
  // Assumed until a valid combination replaces it, so each check below only has to set problem and
  // return.
  whole.kind = RunKind::usage_error;
  if (explain && (whole.watch || whole.nodes_at > 0)) {
    whole.problem = "--explain reports one run: it does not go with --watch or --nodes";
    return whole;
  }
  if (explain) {
    whole.kind = RunKind::explain;
    return whole;
  }
  // Reached by "--nodes" as the last argument, or followed only by arguments that start with "--".
  if (whole.nodes_at > 0 && directories == 0) {
    whole.problem = "--nodes needs the host directory of at least one node";
    return whole;
  }
  if (whole.watch || whole.nodes_at > 0) {
    const char* value = nullptr;
    // Only the presence of the switch matters here, so value is ignored. Either letter case
    // matches, and "--watch" itself cannot, as its second character is a dash.
    if (find_switch(whole.switch_count, argv, 'B', &value) ||
        find_switch(whole.switch_count, argv, 'Q', &value)) {
      whole.problem = "--watch and --nodes paint the console: /B and /Q do not go with them";
      return whole;
    }
    // When both are given the kind is nodes, and whole.watch stays true to tell a repeated listing
    // from a single one.
    whole.kind = whole.nodes_at > 0 ? RunKind::nodes : RunKind::watch;
    return whole;
  }
  whole.kind = RunKind::status_screen;
  return whole;
}

void print_help() {
  write_text(kHelp);
}

void print_version() {
  // The pieces are joined at compile time, so ZEBLIN_VERSION has to be a string literal.
  write_text("zeblin " ZEBLIN_VERSION "\n");
}

void print_usage_error(const char* problem) {
  const char* lines[] = {"zeblin: ", problem, "\n", "see zeblin --help\n"};
  // Goes to standard error, which keeps standard output free of it. problem is measured with
  // strlen, so it must not be null.
  for (const char* text : lines) stderr_write(text, static_cast<int>(strlen(text)));
}
