// Keeps one environment variable as a test found it: whatever the test sets meanwhile is
// undone when the guard goes away. A change of TZ is also passed on to the C library's
// zone (tzset), on setting and on restoring.
#pragma once

#include <string>

namespace zeblin_test {

class EnvGuard {
 public:
  explicit EnvGuard(const char* name);
  EnvGuard(const char* name, const char* value);  // and sets it to value now
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const char* value) const;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace zeblin_test
