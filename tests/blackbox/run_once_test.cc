// -once: one run a day, remembered in the state file.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// The program's local time is UTC here, so the test knows its date.
RunOptions Utc() {
  RunOptions options;
  options.env["TZ"] = "UTC";
  return options;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &utc);
  return text;
}

constexpr char kRefused[] = "Norquel -once already ran today\n";

TEST(RunOnce, FirstRunRecordsTheDateASecondRunTheSameDayEndsWith102) {
  Sandbox box;
  const std::string empty = box.MakeDir("empty").string();
  RunResult r = RunQzcls({"-once", "-ifstate.ini", empty}, Utc());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("----- scan results -----"), std::string::npos);
  const std::string recorded = "lastrun=" + Today() + "\r\n";
  EXPECT_EQ(box.Read("state.ini"), recorded);

  r = RunQzcls({"-once", "-ifstate.ini", "-rfrep.log", empty}, Utc());
  EXPECT_EQ(r.exitCode, 102);
  EXPECT_EQ(AfterBanner(r.out), kRefused);
  EXPECT_EQ(r.err, "");
  // The report holds the message as its last line: no scan, no closing line.
  const std::string report = box.Read("rep.log");
  const std::string tail =
      "\r\n\0N\0o\0r\0q\0u\0e\0l\0 \0-\0o\0n\0c\0e\0 \0a\0l\0r\0e\0a\0d\0y\0"
      " \0r\0a\0n\0 \0t\0o\0d\0a\0y\0\r\0\n\0";
  const std::string want(tail.data() + 2, tail.size() - 2);
  ASSERT_GE(report.size(), want.size());
  EXPECT_EQ(report.substr(report.size() - want.size()), want);
  EXPECT_EQ(box.Read("state.ini"), recorded);

  r = RunQzcls({"-q", "-once", "-ifstate.ini", empty}, Utc());
  EXPECT_EQ(r.exitCode, 102);
  EXPECT_EQ(r.out, "");
}

TEST(RunOnce, WhichLinesCountAsTodaysRun) {
  Sandbox box;
  const std::string today = Today();
  const std::string dashed = today.substr(0, 4) + "-" + today.substr(4, 2) + "-" + today.substr(6);
  const struct {
    std::string content;
    bool refused;
  } cases[] = {
      {"LASTRUN = " + today + "\n", true},
      {"lastrun:" + today + "\n", true},
      {"   lastrun=" + today + "   \r\n", true},
      {"# an old note\r\nother=1\r\nlastrun=" + today + "\r\nlastrun=19990101\r\n", true},
      {"lastrun" + today + "\n", false},
      {"#lastrun=" + today + "\n", false},
      {"lastrun=19990101\n", false},
      {"lastrun=" + dashed + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    box.Write("state.ini", c.content);
    const RunResult r = RunQzcls({"-once", "-ifstate.ini", box.MakeDir("empty").string()}, Utc());
    EXPECT_EQ(r.exitCode, c.refused ? 102 : 0);
    // A refused run leaves the file alone; any other rewrites it whole.
    EXPECT_EQ(box.Read("state.ini"), c.refused ? c.content : "lastrun=" + today + "\r\n");
  }
}

TEST(RunOnce, StateFileLivesInTheHomeDirectoryUnlessNamed) {
  Sandbox box;
  const std::string empty = box.MakeDir("empty").string();
  RunOptions options = Utc();
  options.env["VDF"] = BuildDir().string();  // the definitions stay where the build put them
  EXPECT_EQ(RunQzcls({"-once", "-x" + box.dir().string(), empty}, options).exitCode, 0);
  EXPECT_EQ(box.Read("QZCLS.INI"), "lastrun=" + Today() + "\r\n");

  // In a directory that does not exist nothing is found and nothing is written.
  const RunResult r = RunQzcls({"-once", "-if" + (box / "nodir/state.ini").string(), empty}, Utc());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("----- scan results -----"), std::string::npos);
  EXPECT_FALSE(fs::exists(box / "nodir"));
}

TEST(RunOnce, RecordedOnlyByRunsThatReachShutdown) {
  Sandbox box;
  const struct {
    std::vector<std::string> args;
    int exitCode;
    bool recorded;
  } cases[] = {
      {{"-once", "-ifstate.ini", "-info"}, 0, true}, {{"-once", "-ifstate.ini", "-bogus"}, 203, false},
      {{"-once", "-ifstate.ini", "-h"}, 100, false}, {{"-once", "-ifstate.ini", "-rfnodir/rep.log"}, 205, false},
      {{"-ifstate.ini", "empty"}, 0, false},  // without -once the file is not touched
  };
  box.MakeDir("empty");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove(box / "state.ini");
    EXPECT_EQ(RunQzcls(c.args, Utc()).exitCode, c.exitCode);
    EXPECT_EQ(fs::exists(box / "state.ini"), c.recorded);
  }
  // Definitions that cannot be found end the run at once, before any record.
  RunOptions noDefinitions = Utc();
  noDefinitions.env["VDF"] = (box / "nodir").string();
  EXPECT_EQ(RunQzcls({"-once", "-ifstate.ini", "empty"}, noDefinitions).exitCode, 212);
  EXPECT_FALSE(fs::exists(box / "state.ini"));
  // Nor read: today's date does not stop a run without -once.
  box.Write("state.ini", "lastrun=" + Today() + "\n");
  EXPECT_EQ(RunQzcls({"-ifstate.ini", "empty"}, Utc()).exitCode, 0);
}

}  // namespace
}  // namespace qz::test
