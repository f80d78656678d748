#include "output/report_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_settings.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

std::tm Date(int year, int month, int day) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  return date;
}

TEST(ReportFileTest, DatePlaceholdersBecomeTwoDigitsAndOtherQuestionMarksStay) {
  const std::tm date = Date(2008, 1, 29);
  const std::wstring long300(300, L'n');
  const struct {
    std::wstring name, expected;
  } cases[] = {
      {L"scan?y?m?d.log", L"scan080129.log"},
      {L"scan?x?d.log", L"scan?x29.log"},
      {L"??d", L"?29"},
      {L"?D?M?Y", L"290108"},
      {L"?d?", L"29?"},
      {L"?", L"?"},
      {L"", L""},
      {long300 + L"?y?", long300 + L"08?"},
  };
  for (const auto& c : cases) {
    std::wstring name = c.name;
    ExpandDatePattern(&name, date);
    EXPECT_EQ(name, c.expected);
  }
  std::wstring name = L"r?y?m?d";
  ExpandDatePattern(&name, Date(2100, 12, 5));
  EXPECT_EQ(name, L"r001205");
}

TEST(ReportFileTest, CommandLineEchoBreaksAfterLinesLongerThan70Characters) {
  using Lines = std::vector<std::wstring>;
  const std::wstring program = L"/usr/bin/qzcls";
  // "Command line: " is 14 characters; each argument adds its length plus one.
  const std::wstring a55(55, L'a');  // 14 + 56 = 70: not longer than 70
  const std::wstring a56(56, L'a');  // 71
  const struct {
    std::vector<std::wstring> args;
    Lines expected;
  } cases[] = {
      {{program}, {L"Command line: "}},
      {{program, L"-s", L"/tmp"}, {L"Command line: -s /tmp "}},
      {{program, a55}, {L"Command line: " + a55 + L" "}},
      {{program, a56}, {L"Command line: " + a56 + L" ", L""}},
      {{program, a55, L"-z"}, {L"Command line: " + a55 + L" -z ", L""}},
      {{program, a56, L"-z", L"-s"}, {L"Command line: " + a56 + L" ", L"-z -s "}},
      {{program, a56, a56, L"x"}, {L"Command line: " + a56 + L" ", a56 + L" x "}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineEcho(c.args), c.expected);

  SettingsGuard settings;
  g_Settings.fGerman = true;
  EXPECT_EQ(CommandLineEcho(std::vector<std::wstring>{program, L"-q"}),
            Lines{L"Kommandozeile: -q "});
}

TEST(ReportFileDeathTest, AFileThatCannotBeOpenedEndsTheRunWith205) {
  ScratchDir dir;
  SettingsGuard settings;
  g_Settings.nReportMode = kReportOverwrite;
  g_Settings.szReportFile = dir.File("missing/report.log");
  EXPECT_EXIT(OpenReportFile(std::vector<std::wstring>{L"qzcls"}),
              testing::ExitedWithCode(205),
              "^ ERROR: cannot open response file '.*/missing/report.log'\n\r\n"
              "No such file or directory\n$");
  g_Settings.fQuiet = true;
  EXPECT_EXIT(OpenReportFile(std::vector<std::wstring>{L"qzcls"}),
              testing::ExitedWithCode(205), "^No such file or directory\n$");
}

}  // namespace
}  // namespace qz
