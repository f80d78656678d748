#include "driver/run_once.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/run_settings.h"
#include "fixtures/file_faults.h"
#include "fixtures/scratch_dir.h"
#include "platform/file_ops.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

TEST(FindIniValue, LineRules) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::wstring> value;
  };
  const Case cases[] = {
      {"the written line", "lastrun=20080129\r\n", L"20080129"},
      {"capitals and blanks around '='", "LASTRUN = 20080129\n", L"20080129"},
      {"':' as separator", "lastrun:20080129", L"20080129"},
      {"a tab as separator", "lastrun\t20080129", L"20080129"},
      {"leading and trailing blanks", " \t lastrun=20080129  \t\r\n", L"20080129"},
      {"blanks and '=' after the separator", "lastrun== = 20080129", L"20080129"},
      {"blanks inside the value stay", "lastrun=2008 01 29 ", L"2008 01 29"},
      {"CR CR LF line ends", "lastrun=20080129\r\r\n", L"20080129"},
      {"no separator: a longer key", "lastrun20080129\n", std::nullopt},
      {"comment", "#lastrun=20080129\n", std::nullopt},
      {"blanks before '#': no key", "  # lastrun=20080129\n", std::nullopt},
      {"the first lastrun line counts", "\n\nx=1\r\n# c\nlastrun=1\nlastrun=2\n", L"1"},
      {"key at the end of the line", "lastrun", L""},
      {"key and separator only", "lastrun=   \n", L""},
      {"no such key", "last=20080129\nrun=1\n", std::nullopt},
      {"empty file", "", std::nullopt},
      // A read takes at most 399 characters; the rest is a line of its own.
      {"the rest of a long line", std::string(399, 'k') + "lastrun=5\n", L"5"},
      {"a line that fits in one read", std::string(398, 'k') + "lastrun=5\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FindIniValue(c.text, L"lastrun"), c.value) << c.what;
}

// The state file is replaced in one step: whichever call fails, the file
// holds the old state or the new one, and nothing is left beside it.
TEST(RecordRunOnce, EachFailingCallLeavesTheOldStateOrTheNew) {
  using namespace file_faults;
  ScratchDir dir;
  const SettingsGuard settings;
  g_Settings.szIniFile = dir.File("state.ini");
  const std::string old = "lastrun=19991231\r\n";
  const auto reset = [&] { std::ofstream(dir.path() / "state.ini", std::ios::binary) << old; };
  reset();
  RecordRunOnce();
  const std::string recorded = ReadBytes(g_Settings.szIniFile);
  ASSERT_EQ(recorded.size(), old.size());
  ASSERT_NE(recorded, old);
  reset();

  const std::vector<FaultCase> cases = {
      {"open", [] { platform::g_FileOps.open = FailOpen; }, {0}},
      {"write", [] { platform::g_FileOps.write = FailWriteHalfway; }, {0}},
      {"sync", [] { platform::g_FileOps.sync = FailSync; }, {0}},
      {"close", [] { platform::g_FileOps.close = FailClose; }, {0}},
      {"replace", [] { platform::g_FileOps.replace = FailReplace; }, {0}},
      {"remove", [] { platform::g_FileOps.remove = FailRemove; }, {}},
  };
  SweepFaults(
      cases, 0, [] { return (RecordRunOnce(), 0); },
      [&](int) {
        const std::string now = ReadBytes(g_Settings.szIniFile);
        EXPECT_TRUE(now == old || now == recorded) << now;
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 1u);
        reset();
      });
}

}  // namespace
}  // namespace qz
