#include "output/scan_summary.h"

#include <fmt/printf.h>

#include "output/catalogue.h"
#include "output/writer.h"

namespace qz {

ScanCounters g_Counters;

ElapsedTime SplitElapsedTime(int64_t startSeconds, int64_t endSeconds) {
  const int64_t elapsed = endSeconds > startSeconds ? endSeconds - startSeconds : 1;
  return ElapsedTime{static_cast<int>(elapsed / 3600), static_cast<int>(elapsed % 3600 / 60),
                     static_cast<int>(elapsed % 60)};
}

std::vector<std::wstring> SummaryLines(const ScanCounters& counters, const ElapsedTime& time) {
  std::vector<std::wstring> lines;
  auto add = [&lines](MessageId id, auto... args) {
    lines.push_back(fmt::sprintf(std::wstring_view(MsgText(id)), args...));
  };
  lines.emplace_back();
  add(MSG_SUM_HEADER);
  add(MSG_SUM_DIRS, counters.nDirectories);
  add(MSG_SUM_FILES, counters.nFiles);
  add(MSG_SUM_ALERTS, counters.nAlerts);
  add(MSG_SUM_SUSPICIOUS, counters.nSuspicious);
  if (counters.nAlerts != 0 || counters.nSuspicious != 0) {
    add(MSG_SUM_REPAIRED, counters.nRepaired);
    add(MSG_SUM_DELETED, counters.nDeleted);
    add(MSG_SUM_RENAMED, counters.nRenamed);
  }
  if (counters.nWarnings != 0) add(MSG_SUM_WARNINGS, counters.nWarnings);
  add(MSG_SUM_TIME, time.hours, time.minutes, time.seconds);
  add(MSG_SUM_FOOTER);
  add(MSG_THANK_YOU);
  return lines;
}

void PrintSummary(int hours, int minutes, int seconds) {
  for (const std::wstring& line : SummaryLines(g_Counters, ElapsedTime{hours, minutes, seconds})) {
    WriteLine(line);
  }
}

}  // namespace qz
