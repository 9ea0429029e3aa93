// recfile behind make_user_set.
#include "tests/support/user_set.h"

#include <unistd.h>

#include "tests/support/run_program.h"

namespace zeblin_test {

// *ok becomes true only when recfile started, ended in time and exited with status 0. The result
// code it prints is left for the callers to check.
std::string run_recfile(const std::vector<std::string>& args, bool* ok) {
  *ok = false;
  if (access(RECFILE_BIN, X_OK) != 0) return "";
  RunSpec job;
  job.binary = RECFILE_BIN;
  job.args = args;
  // The default fake_time is not empty and would make command_for preload libfaketime into
  // recfile.
  job.fake_time.clear();
  job.locale.assign(1, 'C');  // the fixtures' texts are the host's bytes, stored as they are
  RunResult r = run_plain(job);
  // The output is returned even on failure, so that callers can quote it in *why.
  if (!r.started || r.timed_out || r.exit_status != 0) return r.out;
  *ok = true;
  return r.out;
}

bool make_user_set(const HostTree& tree, const std::string& relative,
                   const std::vector<UserSpec>& users, std::string* why) {
  std::string dir = relative.empty() ? tree.dir() : tree.path(relative);
  if (!relative.empty()) tree.make_dir(relative);
  bool ok = false;
  std::string out = run_recfile({dir, "USER", "create"}, &ok);
  // Searching from position 0 backwards can match only at the start: output "0 ..." passes, "10"
  // does not.
  if (!ok || out.rfind("0", 0) != 0) {
    *why = "recfile create gave '" + show_bytes(out) + "'";
    return false;
  }
  // The first failed insert ends the work; users inserted before it stay in the set.
  for (const UserSpec& user : users) {
    std::vector<std::string> args = {dir, "USER", "insert", user.name};
    // Each pair is one argument and no shell is involved, so blanks in a value need no quoting.
    for (const auto& [field, value] : user.fields) args.push_back(field + "=" + value);
    out = run_recfile(args, &ok);
    if (!ok || out.rfind("0", 0) != 0) {
      *why = "recfile insert " + user.name + " gave '" + show_bytes(out) + "'";
      return false;
    }
  }
  return true;
}

// The folder is not created here, and command must hold at least one word, as the failure text
// reads command[0].
bool user_set_command(const HostTree& tree, const std::string& relative,
                      const std::vector<std::string>& command, std::string* why) {
  std::vector<std::string> args = {relative.empty() ? tree.dir() : tree.path(relative), "USER"};
  args.insert(args.end(), command.begin(), command.end());
  bool ok = false;
  std::string out = run_recfile(args, &ok);
  if (ok && out.rfind("0", 0) == 0) return true;
  *why = "recfile " + command[0] + " gave '" + show_bytes(out) + "'";
  return false;
}

}  // namespace zeblin_test
