#include "output/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "fixtures/scratch_dir.h"
#include "platform/file_io.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

// Each test writes into a report file of its own; console output is
// captured where a test looks at it.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConsole_ = g_Run.fStdoutIsConsole;
    g_Run.fStdoutIsConsole = false;
    OpenReport(dir_.File("report.log"));
    ClearFlags();
  }
  void TearDown() override {
    DetachReportFile();
    g_Run.fStdoutIsConsole = savedConsole_;
  }

  void OpenReport(const std::wstring& path) {
    reportPath_ = path;
    platform::File file;
    ASSERT_EQ(platform::CreateOrTruncate(path, &file), 0);
    AttachReportFile(std::move(file), path);
  }
  std::wstring Report() const { return ReadUtf16File(reportPath_); }
  static void ClearFlags() { fFileHadOutput = fTargetHadOutput = false; }
  static bool BothFlags() { return fFileHadOutput && fTargetHadOutput; }

  ScratchDir dir_;
  std::wstring reportPath_;

  SettingsGuard settings_;

 private:
  bool savedConsole_ = false;
};

TEST_F(WriterTest, LinesOfUpTo2047CharactersAreWrittenLongerOnesNowhere) {
  g_Settings.fQuiet = true;
  const std::wstring longest(kMaxLineLength, L'a');
  const std::wstring tooLong(kMaxLineLength + 1, L'b');

  WriteLine(longest);
  EXPECT_TRUE(BothFlags());
  EXPECT_EQ(Report(), longest + L"\r\n");

  ClearFlags();
  WriteLine(tooLong);
  WriteLineF(L"%s!", longest);
  WriteErrorLine(tooLong);
  WriteEngineText(std::string(kMaxLineLength + 1, 'c'));
  EXPECT_FALSE(fFileHadOutput);
  EXPECT_FALSE(fTargetHadOutput);
  EXPECT_EQ(Report(), longest + L"\r\n");

  // A line that holds a path is written whole.
  const std::wstring path = L"/" + std::wstring(3000, L'p');
  WritePathLineF(L"%s <<< end", path);
  EXPECT_TRUE(BothFlags());
  EXPECT_EQ(Report(), longest + L"\r\n" + path + L" <<< end\r\n");
}

TEST_F(WriterTest, EachOperationReachesItsDestinations) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  WriteLine(L"both \u00c4");
  WriteLineF(L"formatted %d %s", 7, L"x");
  WriteConsoleOnly(L"console only");
  WriteErrorLine(L"error only");
  WriteReport(L"report only");
  WriteEngineText("engine \xc3\x84");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(out, "both \xc3\x84\nformatted 7 x\nconsole only\nengine \xc3\x84\n");
  EXPECT_EQ(err, "error only\n");
  EXPECT_EQ(Report(), L"both \u00c4\r\nformatted 7 x\r\nreport onlyengine \u00c4\r\n");
}

TEST_F(WriterTest, QuietModeSilencesTheConsoleButNotTheReportNorEngineText) {
  g_Settings.fQuiet = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  WriteLine(L"line");
  WriteConsoleOnly(L"console");
  WriteErrorLine(L"error");
  EXPECT_TRUE(BothFlags());
  WriteEngineText("engine");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(out, "engine\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(Report(), L"line\r\nengine\r\n");
}

TEST_F(WriterTest, FlushModeKeepsEachLineOnDiskAndStopsWhenTheFileCannotBeReopened) {
  DetachReportFile();
  std::filesystem::create_directory(dir_.path() / "sub");
  OpenReport(dir_.File("sub/report.log"));
  g_Settings.fQuiet = true;
  g_Settings.fFlushReport = true;

  WriteLine(L"one");
  EXPECT_EQ(Report(), L"one\r\n");
  EXPECT_TRUE(IsReportFileOpen());

  std::filesystem::remove_all(dir_.path() / "sub");
  WriteLine(L"two");
  EXPECT_FALSE(IsReportFileOpen());
  WriteLine(L"three");
  EXPECT_TRUE(BothFlags());
}

}  // namespace
}  // namespace qz
