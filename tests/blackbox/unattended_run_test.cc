// Runs as a scheduled job meets them: the reader of the output goes away, the
// report's disk is full, the temporary directory is unusable. None of them
// may end a run silently or as clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace qz::test
