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

TEST(PathLines, NamesCannotForgeLinesNorActOnTheTerminal) {
  Sandbox box;
  // Directories spell the forged line's slashes.
  const std::string forged = "x.com\nALERT: [W32/Fake] /usr/bin/sudo <<< forged";
  const std::string name = forged + " \x1b[2J\rbad\xff.com";
  const std::string shown = "x.com\\x0AALERT: [W32/Fake] /usr/bin/sudo <<< forged \\x1B[2J\\x0Dbad\\xFF.com";
  box.Write("t/" + name, kEicar);
  const std::string t = (box / "t").string();
  box.Write("t/clean\x1b[31m.txt", "x");

  const RunResult r = RunQzcls({"-s", "-ren", "-rfrep.log", t}, {});
  EXPECT_NE(r.out.find(Spinner('-', t + "/clean\\x1B[31m.txt")), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 1);
  const std::string alert = "ALERT: [Eicar-Test-Signature] " + t + "/" + shown + kEicarTail;
  EXPECT_NE(r.out.find("\r" + t + "/" + shown + "\n Date: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + alert + "\n file renamed.\n"), std::string::npos) << r.out;
  for (const std::string& raw : {std::string("\nALERT: [W32/Fake]"), std::string("\x1b"), std::string("\xff")}) {
    EXPECT_EQ(r.out.find(raw), std::string::npos) << raw;
  }
  // The rename acted on the exact bytes of the name.
  const fs::path renamed = box / ("t/" + forged + " \x1b[2J\rbad\xff.Vom");
  EXPECT_TRUE(fs::exists(renamed));

  // The report holds the same lines, as valid UTF-16 (no lone surrogate).
  const std::string report = box.Read("rep.log");
  EXPECT_NE(Utf16LEToUtf8(report).find("\r\n" + alert + "\r\n file renamed.\r\n"), std::string::npos);
  for (size_t i = 0; i + 1 < report.size(); i += 2) {
    const unsigned unit = static_cast<unsigned char>(report[i]) | static_cast<unsigned char>(report[i + 1]) << 8;
    ASSERT_FALSE(unit >= 0xD800 && unit <= 0xDFFF) << "offset " << i;
  }

  // The command-line echo of the report shows a named file the same way.
  const RunResult named = RunQzcls({"-rfecho.log", renamed.string()}, {});
  const std::string shownRenamed = shown.substr(0, shown.size() - 3) + "Vom";
  EXPECT_NE(
      Utf16LEToUtf8(box.Read("echo.log")).find("Command line: -rfecho.log " + t + "/" + shownRenamed + " \r\n"),
      std::string::npos);
  EXPECT_EQ(named.out.find("\x1b"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
