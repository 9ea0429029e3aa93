// Environment variables put back as a test found them.
#include "tests/support/env_guard.h"

#include <stdlib.h>
#include <time.h>

namespace zeblin_test {

namespace {

void zone_changed(const std::string& name) {
  // The C library keeps its own copy of the zone, which tzset reads anew from TZ.
  if (name == "TZ") tzset();
}

}  // namespace

EnvGuard::EnvGuard(const char* name) : name_(name) {
  const char* old = getenv(name);
  // Kept apart from old_ so that a variable that was unset is removed again, not left behind as an
  // empty one.
  had_ = old != nullptr;
  if (had_) old_ = old;
}

EnvGuard::EnvGuard(const char* name, const char* value) : EnvGuard(name) {
  set(value);
}

EnvGuard::~EnvGuard() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
  zone_changed(name_);
}

void EnvGuard::set(const char* value) const {
  setenv(name_.c_str(), value, 1);
  zone_changed(name_);
}

}  // namespace zeblin_test
