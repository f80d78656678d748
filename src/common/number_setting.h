// Limits the environment sets for a run (QZCLS_STDIN_MAX, the budget of a
// file): a whole number from 1 up.
#pragma once

#include <cstdint>

namespace qz {

// The environment variable `name` when it is a whole number from 1 up,
// capped at `largest`; otherwise `fallback`.
uint64_t NumberSetting(const char* name, uint64_t fallback, uint64_t largest);

}  // namespace qz
