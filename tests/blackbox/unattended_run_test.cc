// Runs as a scheduled job meets them: the reader of the output goes away, the
// report's disk is full, the temporary directory is unusable. None of them
// may end a run silently or as clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/utf16_text.h"

namespace qz::test {
namespace {
namespace fs = std::filesystem;

constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
constexpr char kAlert[] = "ALERT: [Eicar-Test-Signature] ";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(UnattendedRun, AClosedOutputPipeLeavesTheRunItsReportRunOnceDateAndExitCode) {
  Sandbox box;
  // Far more spinner output than a pipe holds, and the finding at the end.
  for (int i = 0; i < 3000; ++i) box.Write("t/clean" + std::to_string(1000 + i) + ".txt", "x");
  const std::string infected = box.Write("t/zz_infected.com", kEicar).string();
  RunOptions options;
  options.closeStdoutAfter = 1;
  const RunResult r = RunQzcls({"-rfrep.log", "-once", "-ifonce.ini", "-s", (box / "t").string()}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.size(), 1u);
  const std::string report = Utf16LEToUtf8(box.Read("rep.log"));
  EXPECT_NE(report.find(kAlert + infected), std::string::npos);
  EXPECT_NE(report.find("       files:     3001\r\n      alerts:        1\r\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(report, "Thank you for using Norquel\r\n\r\n")) << report.substr(report.size() - 200);
  EXPECT_EQ(box.Read("once.ini").rfind("lastrun=", 0), 0u);
}

// Runs qzcls with its report on a small file system that is full: a tmpfs
// mounted in a mount namespace of the run's own. Where the tests may not
// mount, the report goes to the device that is always full. `report` is set
// to the report's path.
RunResult RunWithReportOnAFullDisk(Sandbox& box, const std::vector<std::string>& args, std::string* report) {
  const std::string mountPoint = box.MakeDir("full").string();
  const bool canMount =
      fs::exists("/usr/bin/unshare") &&
      Run("/usr/bin/unshare", {"-m", "/bin/sh", "-c", "mount -t tmpfs tmpfs \"$0\"", mountPoint}, {}).exitCode == 0;
  if (!canMount) {
    *report = "/dev/full";
    std::vector<std::string> direct = {"-rf" + *report};
    direct.insert(direct.end(), args.begin(), args.end());
    return RunQzcls(direct, {});
  }
  *report = mountPoint + "/rep.log";
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 97; "
      "head -c 1048576 /dev/zero > \"$1\"/fill 2>/dev/null; shift; exec \"$@\"";
  std::vector<std::string> wrapped = {
      "-m", "/bin/sh", "-c", script, "sh", mountPoint, QzclsPath().string(), "-rf" + *report};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return Run("/usr/bin/unshare", wrapped, {});
}

TEST(UnattendedRun, AReportThatCannotBeWrittenIsSaidOnceOnStandardError) {
  Sandbox box;
  const std::string infected = box.Write("infected.com", kEicar).string();
  for (const bool quiet : {false, true}) {
    std::string report;
    const RunResult r = RunWithReportOnAFullDisk(
        box, quiet ? std::vector<std::string>{"-q", infected} : std::vector<std::string>{infected}, &report);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, " ERROR: cannot write to the report file '" + report + "': No space left on device\r\n");
    EXPECT_EQ(r.out.find(kAlert + infected) != std::string::npos, !quiet);
  }
}

TEST(UnattendedRun, ALongTemporaryDirectoryIsUsed) {
  Sandbox box;
  std::string relative = "tmp";
  for (int i = 0; i < 3; ++i) relative += "/" + std::string(200, static_cast<char>('a' + i));
  const fs::path temp = box.MakeDir(relative);
  const std::string infected = box.Write("infected.com", kEicar).string();
  RunOptions options;
  options.env["TEMP"] = temp.string();
  const RunResult r = RunQzcls({infected}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(kAlert + infected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("       files:        1\n      alerts:        1\n"), std::string::npos);
  EXPECT_EQ(r.out.find("temporary file"), std::string::npos);
}

TEST(UnattendedRun, AnUnusableTemporaryDirectoryEndsTheRunAtStartWith213) {
  Sandbox box;
  const std::string infected = box.Write("infected.com", kEicar).string();
  const std::string file = box.Write("plain", "x").string();
  struct Case {
    std::string temp;
    bool asOption;
    std::string reason;
  } cases[] = {
      {"/nonexistent", false, "No such file or directory"},
      {"/nonexistent", true, "No such file or directory"},
      {file, false, "Not a directory"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    if (!c.asOption) options.env["TEMP"] = c.temp;
    std::vector<std::string> args = {"-q", "-del", "-rfrep.log", infected};
    if (c.asOption) args.insert(args.begin(), "-tmp" + c.temp);
    const RunResult r = RunQzcls(args, options);
    EXPECT_EQ(r.exitCode, 213) << c.temp;
    EXPECT_EQ(r.err, "ERROR: (213) the directory for temporary files " + c.temp + "/ cannot be used: " + c.reason +
                         "\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(box.Read("infected.com"), kEicar);
    EXPECT_FALSE(fs::exists(box / "rep.log"));
  }
}

}  // namespace
}  // namespace qz::test
