// The run's counters, printed by the summary.
#pragma once

#include <cstdint>

namespace qz {

// Process-wide, 0 at start, never reset during the run.
struct ScanCounters {
  int32_t nDirectories = 0;
  int32_t nFiles = 0;
  int32_t nAlerts = 0;
  int32_t nSuspicious = 0;
  int32_t nRepaired = 0;
  int32_t nDeleted = 0;
  int32_t nRenamed = 0;
  int32_t nWarnings = 0;
};

extern ScanCounters g_Counters;

}  // namespace qz
