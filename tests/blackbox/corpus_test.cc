// The outside test corpus of the clamav-testfiles package: every file is
// scanned without a crash or a hang, and the known test program is found.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness/harness.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

constexpr char kCorpus[] = "/usr/share/clamav-testfiles";

std::string RightAligned(int n) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < 8 ? 8 - digits.size() : 0, ' ') + digits;
}

TEST(Corpus, EveryFileIsScannedAndTheTestProgramIsFound) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "clamav-testfiles is not installed";
  Sandbox box;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) files += entry.is_regular_file();
  RunOptions options;
  options.timeout = std::chrono::seconds(120);
  const RunResult r = RunQzcls({"-s", "-r3", kCorpus}, options);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ALERT: [W32/Clam-Test-File] " + std::string(kCorpus) + "/clam.exe <<< "), std::string::npos);
  EXPECT_NE(r.out.find("       files: " + RightAligned(files) + "\n"), std::string::npos) << r.out.substr(r.out.size() - 300);
  EXPECT_EQ(r.out.find(" ERROR: "), std::string::npos);
}

}  // namespace
}  // namespace qz::test
