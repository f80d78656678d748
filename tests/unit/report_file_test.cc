#include "output/report_file.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "fixtures/file_faults.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"
#include "platform/file_ops.h"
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
  EXPECT_EQ(CommandLineEcho(std::vector<std::wstring>{program, L"-q"}), Lines{L"Kommandozeile: -q "});
}

TEST(ReportFileDeathTest, AFileThatCannotBeOpenedEndsTheRunWith205) {
  ScratchDir dir;
  SettingsGuard settings;
  g_Settings.nReportMode = kReportOverwrite;
  g_Settings.szReportFile = dir.File("missing/report.log");
  EXPECT_EXIT(OpenReportFile(std::vector<std::wstring>{L"qzcls"}), testing::ExitedWithCode(205),
              "^ ERROR: cannot open response file '.*/missing/report.log'\n\r\n"
              "No such file or directory\n$");
  g_Settings.fQuiet = true;
  EXPECT_EXIT(OpenReportFile(std::vector<std::wstring>{L"qzcls"}), testing::ExitedWithCode(205),
              "^No such file or directory\n$");
}

// The header's time, which may move on between two runs.
std::wstring MaskTime(const std::wstring& report) {
  return std::regex_replace(report, std::wregex(L"Report created on [^\\r]*"), L"Report created on <time>");
}

// A failing write leaves the report without that piece and with every other
// piece whole: the report stays readable UTF-16 text, line after line.
class ReportWriteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Settings.fQuiet = true;
    g_Settings.nReportMode = 1;
  }
  void TearDown() override {
    platform::g_FileOps = platform::kSystemFileOps;
    DetachReportFile();
  }
  // A run's report: the header, two lines, the closing line.
  std::wstring WriteReportOfARun() {
    g_Settings.szReportFile = dir_.File("report.log");
    OpenReportFile(std::vector<std::wstring>{L"qzcls", L"-r1"});
    WriteLine(L"first line");
    WriteLine(L"second line");
    CloseReportFile();
    return ReadUtf16File(dir_.File("report.log"));
  }
  // The pieces in the order they are written.
  static inline std::vector<std::wstring> pieces_;
  static int RecordWrite(platform::File* f, const void* b, size_t c, size_t* w) {
    pieces_.push_back(platform::DecodeUtf16LE(std::string(static_cast<const char*>(b), c)));
    return platform::kSystemFileOps.write(f, b, c, w);
  }

  SettingsGuard settings_;
  ScratchDir dir_;
};

TEST_F(ReportWriteFaults, AFailedWriteLeavesOutThatPieceWholeAndNothingElse) {
  using namespace file_faults;
  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flush mode" : "kept open");
    g_Settings.fFlushReport = flush;
    pieces_.clear();
    platform::g_FileOps.write = RecordWrite;
    const std::wstring whole = WriteReportOfARun();
    platform::g_FileOps = platform::kSystemFileOps;
    ASSERT_GT(pieces_.size(), 8u);
    ASSERT_EQ(whole.find(L"second line\r\n"), whole.size() - 15);
    ASSERT_NE(MaskTime(whole).find(L"Report created on <time>\r\n"), std::wstring::npos);

    for (auto install :
         {+[] { platform::g_FileOps.write = FailWrite; }, +[] { platform::g_FileOps.write = FailWriteHalfway; }}) {
      std::vector<FaultCase> cases = {{"write", install, std::vector<int>(pieces_.size(), 0)}};
      size_t nth = 0;
      SweepFaults(
          cases, 0, [&] { return (WriteReportOfARun(), 0); },
          [&](int) {
            const std::string bytes = ReadBytes(dir_.File("report.log"));
            EXPECT_EQ(bytes.size() % 2, 0u);
            std::wstring expected;
            for (size_t i = 0; i < pieces_.size(); ++i) {
              if (i != nth) expected += pieces_[i];
            }
            EXPECT_EQ(MaskTime(platform::DecodeUtf16LE(bytes)), MaskTime(expected));
            ++nth;
          });
    }
  }
}

TEST_F(ReportWriteFaults, AReopenThatFailsInFlushModeEndsTheReportAfterAWholeLine) {
  using namespace file_faults;
  g_Settings.fFlushReport = true;
  const std::wstring whole = WriteReportOfARun();
  // The first open is the report's own: its failure ends the run (205, above).
  platform::g_FileOps.open = FailOpen;
  g_calls_left = 1;
  const std::wstring cut = WriteReportOfARun();
  platform::g_FileOps = platform::kSystemFileOps;
  ASSERT_TRUE(Triggered());
  const std::wstring upToFirstLine = whole.substr(0, whole.find(L"first line\r\n") + 12);
  EXPECT_EQ(MaskTime(cut), MaskTime(upToFirstLine));
}

}  // namespace
}  // namespace qz
