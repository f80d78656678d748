// Puts the run's settings back as they were when the guard was made, also
// when a test ends early on a failed assertion.
#pragma once

#include "common/run_settings.h"

namespace qz {

class SettingsGuard {
 public:
  SettingsGuard() : saved_(g_Settings) {}
  ~SettingsGuard() { g_Settings = saved_; }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  RunSettings saved_;
};

}  // namespace qz
