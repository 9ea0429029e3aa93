// --help and --version texts, and which whole argument a run was given.
#include "status/whole_arguments.h"

#include <cstring>

#include "platform/std_output.h"

namespace {

constexpr char kHelp[] =
    "usage: zeblin [/B] [/Cfile] [/Gdirectory] [/M] [/Q] [/S] [/U]\n"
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
    "  --explain   read as a run with these switches does, paint and write nothing, and\n"
    "              report each host file, where it was found and what the run takes\n"
    "              from it; exits with the status the run would\n"
    "\n"
    "Environment: GTPATH (the host directory), ZEBLIN_DRIVE_X (the Linux directory of DOS\n"
    "drive X:), TZ.\n"
    "Exit status: 0 to 5 by connect rate (0, 300, 1200, 2400, 9600, other), 0 with /Q,\n"
    "255 when the caller has no usable user record.\n"
    "See zeblin(1).\n";

void write_text(const char* text) {
  stdout_write(text, static_cast<int>(strlen(text)));
}

}  // namespace

RunKind run_kind(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // "/?" is how DOS programs are asked for their help; the switch rule gives it the
    // letter "?", which no run reads, so a host never passes it.
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "/?") == 0 ||
        strcmp(argv[i], "-?") == 0) {
      return RunKind::help;
    }
    if (strcmp(argv[i], "--version") == 0) return RunKind::version;
    if (strcmp(argv[i], "--explain") == 0) return RunKind::explain;
  }
  return RunKind::status_screen;
}

void print_help() {
  write_text(kHelp);
}

void print_version() {
  write_text("zeblin " ZEBLIN_VERSION "\n");
}
