// The block of counters that closes every scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/scan_counters.h"

namespace qz {

struct ElapsedTime {
  int hours = 0;  // not limited to 24
  int minutes = 0;
  int seconds = 0;
};

// The scan time between two wall-clock readings in seconds: the difference
// when the end is later than the start, else 1 second.
ElapsedTime SplitElapsedTime(int64_t startSeconds, int64_t endSeconds);

// The summary's lines in the current language: the repaired, deleted and
// renamed lines only after a finding, the warnings line only after warnings.
std::vector<std::wstring> SummaryLines(const ScanCounters& counters, const ElapsedTime& time);

// Writes the summary of g_Counters to console and report.
void PrintSummary(int hours, int minutes, int seconds);

}  // namespace qz
