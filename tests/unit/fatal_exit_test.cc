#include "output/fatal_exit.h"

#include <gtest/gtest.h>

#include <string>

#include "common/run_settings.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"
#include "platform/file_io.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

TEST(FatalExitDeathTest, EachCodeEndsWithItsExitCodeAndMessage) {
  const struct {
    int code;
    int exitCode;
    const char* line;
  } cases[] = {
      {3, 212, "ERROR: \\(212\\) cannot open virus definition file"},
      {4, 212, "ERROR: \\(212\\) cannot read virus definition file"},
      {5, 212, "ERROR: \\(212\\) the virus definition file is destroyed"},
      {6, 212, "ERROR: \\(212\\) wrong version of the virus definition file"},
      {7, 213, "ERROR: \\(213\\) ERROR: unknown cause"},
      {8, 200, "ERROR: \\(200\\) not enough memory available"},
      {9, 211, "ERROR: \\(211\\) program file of Norquel has been modified"},
      {10, 211, "ERROR: \\(211\\) could not perform self check"},
      {11, 211, "ERROR: \\(211\\) program file of Norquel has been modified"},
      {0, 213, "ERROR: \\(213\\) ERROR: unknown cause"},
      {-1, 213, "ERROR: \\(213\\) ERROR: unknown cause"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(FatalExit(c.code), testing::ExitedWithCode(c.exitCode), std::string("^") + c.line + "\r\n$")
        << "code " << c.code;
  }
  EXPECT_TRUE(FatalOutcomeOf(9).fBangPrefix);
  EXPECT_FALSE(FatalOutcomeOf(11).fBangPrefix);
}

TEST(FatalExitDeathTest, TheLineIsWrittenInQuietModeAndIsTheReportsLastLine) {
  ScratchDir dir;
  const std::wstring report = dir.File("report.log");
  platform::File file;
  ASSERT_EQ(platform::CreateOrTruncate(report, &file), 0);
  AttachReportFile(std::move(file), report);
  SettingsGuard settings;
  g_Settings.fQuiet = true;
  g_Settings.fGerman = true;
  WriteLine(L"before");

  EXPECT_EXIT(FatalExit(3), testing::ExitedWithCode(212),
              "^ FEHLER: \\(212\\) Die VDF-Datei konnte nicht gefunden werden\r\n$");
  EXPECT_EQ(ReadUtf16File(report), L"before\r\n FEHLER: (212) Die VDF-Datei konnte nicht gefunden werden\r\n");

  DetachReportFile();
}

}  // namespace
}  // namespace qz
