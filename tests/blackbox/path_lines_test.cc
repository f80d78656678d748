// Lines that name a file: written whole however long the path, and with the
// name's control characters and stray bytes shown as \xHH, so that no name
// can forge a line or act on the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/harness.h"
#include "harness/utf16_text.h"

namespace qz::test {
namespace {
namespace fs = std::filesystem;

constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
constexpr char kEicarTail[] = " <<< Contains detection pattern of the Eicar-Test-Signature virus";

TEST(PathLines, AFindingDeepInATreeIsNamedWholeOnConsoleAndInTheReport) {
  Sandbox box;
  std::string relative = "top";
  for (int i = 0; i < 9; ++i) relative += "/" + std::string(240, static_cast<char>('a' + i));
  relative += "/infected.com";
  const std::string path = box.Write(relative, kEicar).string();
  ASSERT_GT(path.size(), 2100u);

  const RunResult r = RunQzcls({"-s", "-del", "-rfrep.log", (box / "top").string()}, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(fs::exists(path));
  const std::string alert = std::string("ALERT: [Eicar-Test-Signature] ") + path + kEicarTail;
  EXPECT_NE(r.out.find(path + "\n Date: "), std::string::npos);
  EXPECT_NE(r.out.find(alert + "\n file deleted.\n"), std::string::npos) << r.out.substr(0, 300);
  const std::string report = Utf16LEToUtf8(box.Read("rep.log"));
  EXPECT_NE(report.find(path + "\r\n Date: "), std::string::npos);
  EXPECT_NE(report.find(alert + "\r\n file deleted.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
