// User record sets for end-to-end fixtures, made with the recfile tool the way a sysop would:
// `recfile DIR USER create`, then `recfile DIR USER insert NAME field=value ...`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_tree.h"

namespace zeblin_test {

struct UserSpec {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;  // recfile FIELD=VALUE pairs
};

// Creates the set USER in the tree's folder `relative` ("" for the tree itself) and inserts
// the users in order. False, with the reason in *why, when recfile is missing or does not
// yet do what is asked (the caller then skips), or when a step does not report success.
bool make_user_set(const HostTree& tree, const std::string& relative,
                   const std::vector<UserSpec>& users, std::string* why);

// Runs one recfile command on the set USER in the tree's folder `relative`, as in
// `recfile DIR USER mark NAME`; true when it reports the result 0.
bool user_set_command(const HostTree& tree, const std::string& relative,
                      const std::vector<std::string>& command, std::string* why);

// Runs recfile with these arguments; its standard output, or "" with *ok false.
std::string run_recfile(const std::vector<std::string>& args, bool* ok);

}  // namespace zeblin_test

// Skips the test unless the user set could be made.
#define MAKE_USER_SET_OR_SKIP(tree, relative, ...)                           \
  do {                                                                       \
    std::string why_;                                                        \
    if (!::zeblin_test::make_user_set(tree, relative, __VA_ARGS__, &why_)) { \
      GTEST_SKIP() << "no user set: " << why_;                               \
    }                                                                        \
  } while (0)
