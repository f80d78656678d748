#include "output/scan_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_settings.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

TEST(ScanSummaryTest, ElapsedTimeIsAtLeastOneSecondAndHoursAreNotCutAt24) {
  const struct {
    int64_t start, end;
    int hours, minutes, seconds;
  } cases[] = {
      {1000, 1000, 0, 0, 1}, {1000, 990, 0, 0, 1},          {1000, 1059, 0, 0, 59},
      {0, 3599, 0, 59, 59},  {0, 25 * 3600 + 61, 25, 1, 1}, {0, 100 * 3600, 100, 0, 0},
  };
  for (const auto& c : cases) {
    const ElapsedTime t = SplitElapsedTime(c.start, c.end);
    EXPECT_EQ(t.hours, c.hours);
    EXPECT_EQ(t.minutes, c.minutes);
    EXPECT_EQ(t.seconds, c.seconds);
  }
}

TEST(ScanSummaryTest, BlocksInBothLanguagesShowOnlyTheLinesThatApply) {
  using Lines = std::vector<std::wstring>;
  ScanCounters clean;
  clean.nDirectories = 3;
  clean.nFiles = 12345678;
  ScanCounters suspicious = clean;
  suspicious.nSuspicious = 1;
  ScanCounters warnings = clean;
  warnings.nWarnings = 3;
  ScanCounters alert = clean;
  alert.nAlerts = 2;
  alert.nRepaired = 1;
  alert.nDeleted = 1;

  const struct {
    bool german;
    ScanCounters counters;
    ElapsedTime time;
    Lines expected;
  } cases[] = {
      {false,
       clean,
       {0, 0, 1},
       {L"", L"----- scan results -----", L" directories:        3", L"       files: 12345678",
        L"      alerts:        0", L"  suspicious:        0", L"   scan time: 00:00:01",
        L"--------------------------", L"Thank you for using Norquel"}},
      {false,
       suspicious,
       {25, 1, 1},
       {L"", L"----- scan results -----", L" directories:        3", L"       files: 12345678",
        L"      alerts:        0", L"  suspicious:        1", L"    repaired:        0", L"     deleted:        0",
        L"     renamed:        0", L"   scan time: 25:01:01", L"--------------------------",
        L"Thank you for using Norquel"}},
      {false,
       warnings,
       {0, 2, 3},
       {L"", L"----- scan results -----", L" directories:        3", L"       files: 12345678",
        L"      alerts:        0", L"  suspicious:        0", L"    warnings:        3", L"   scan time: 00:02:03",
        L"--------------------------", L"Thank you for using Norquel"}},
      {true,
       clean,
       {0, 0, 1},
       {L"", L"----- Suchergebnisse -----", L" Verzeichnisse:        3", L"       Dateien: 12345678",
        L"        Alarme:        0", L"    Verd\u00e4chtig:        0", L"Ben\u00f6tigte Zeit: 00:00:01",
        L"--------------------------", L"Vielen Dank f\u00fcr den Einsatz von Norquel."}},
      {true,
       alert,
       {1, 0, 0},
       {L"", L"----- Suchergebnisse -----", L" Verzeichnisse:        3", L"       Dateien: 12345678",
        L"        Alarme:        2", L"    Verd\u00e4chtig:        0", L"     Repariert:        1",
        L"      Gel\u00f6scht:        1", L"     Umbenannt:        0", L"Ben\u00f6tigte Zeit: 01:00:00",
        L"--------------------------", L"Vielen Dank f\u00fcr den Einsatz von Norquel."}},
  };
  SettingsGuard settings;
  for (const auto& c : cases) {
    g_Settings.fGerman = c.german;
    EXPECT_EQ(SummaryLines(c.counters, c.time), c.expected);
  }
}

}  // namespace
}  // namespace qz
