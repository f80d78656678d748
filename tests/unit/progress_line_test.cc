#include "output/progress_line.h"

#include <gtest/gtest.h>

#include <string>

#include "common/run_settings.h"
#include "output/writer.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

TEST(ProgressLineTest, ShowsTheFirst78CharactersPaddedBetweenCarriageReturns) {
  const std::wstring path(100, L'p');
  EXPECT_EQ(ProgressLineText(path), L"\r" + path.substr(0, 78) + L"\r");
  EXPECT_EQ(ProgressLineText(L""), L"\r" + std::wstring(78, L' ') + L"\r");
  EXPECT_EQ(ProgressLineText(L"/a/b"), L"\r/a/b" + std::wstring(74, L' ') + L"\r");
}

TEST(ProgressLineTest, SpinnerTextFitsPathAndMemberIntoItsWidth) {
  const std::wstring p70(70, L'a'), p73(73, L'b'), p76(76, L'c'), p80(80, L'd');
  struct Case {
    std::wstring path;
    const wchar_t* member;
    std::wstring expected;
  } cases[] = {
      {p80, nullptr, p80.substr(0, 76)},
      {p76, nullptr, p76},
      {L"/x/arc.zip", L"inner.txt", L"/x/arc.zip/inner.txt"},
      // 66 + 10 is below 77: both fit.
      {std::wstring(66, L'e'), L"0123456789", std::wstring(66, L'e') + L"/0123456789"},
      {p70, L"0123456789", p70 + L"/.."},
      {std::wstring(72, L'f'), L"0123456789", std::wstring(72, L'f') + L"/.."},
      {p73, L"0123456789", p73},
      {p76, L"m", p76},
      {std::wstring(77, L'g'), L"m", std::wstring(73, L'g') + L"/.."},
      {p80, L"member", p80.substr(0, 73) + L"/.."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpinnerDisplayText(c.path, c.member), c.expected) << "path length " << c.path.size();
  }
}

TEST(ProgressLineTest, SpinnerMarksCycleAndStartWithADash) {
  SettingsGuard settings;
  g_Settings.fQuiet = false;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) ShowSpinner(L"/d/f", nullptr);
  ShowSpinner(nullptr, L"member");
  g_Settings.fQuiet = true;
  ShowSpinner(L"/quiet", nullptr);
  const std::string out = testing::internal::GetCapturedStdout();

  const std::string blanks(79, ' ');
  std::string expected;
  for (char mark : std::string("-\\|/-")) expected += blanks + "\r" + mark + " /d/f\r";
  EXPECT_EQ(out, expected);
}

TEST(ProgressLineTest, NamesAreShownWithTheirControlCharactersEscaped) {
  testing::internal::CaptureStdout();
  ShowProgress(L"/d/a\x1b[2J\n");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\r/d/a\\x1B[2J\\x0A" + std::string(78 - 15, ' ') + "\r");
}

}  // namespace
}  // namespace qz
