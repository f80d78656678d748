// The results block that ends every scan, in both languages.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/bytes.h"
#include "harness/installation.h"

namespace qz::test {
namespace {

TEST(Summary, ACleanRunEndsWithTheCountersInTheChosenLanguage) {
  Sandbox box;
  const std::string d = box.MakeDir("d").string();
  const struct {
    std::string lang, checking, summary;
  } cases[] = {
      {"", "checking drive/path (list): ", CleanSummary(1, 0)},
      {"de",
       "Pr\xc3\xbc"
       "fe Laufwerk/Pfad (list): ",
       "\n----- Suchergebnisse -----\n"
       " Verzeichnisse:        1\n"
       "       Dateien:        0\n"
       "        Alarme:        0\n"
       "    Verd\xc3\xa4"
       "chtig:        0\n"
       "Ben\xc3\xb6tigte Zeit: hh:mm:ss\n"
       "--------------------------\n"
       "Vielen Dank f\xc3\xbcr den Einsatz von Norquel.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lang);
    RunOptions options;
    if (!c.lang.empty()) options.env["LANG"] = c.lang;
    const RunResult r = RunQzcls({d}, options);
    EXPECT_EQ(r.exitCode, 0);
    const std::string out = MaskScanTime(r.out);
    const size_t from = out.find(c.checking);
    ASSERT_NE(from, std::string::npos) << out;
    EXPECT_EQ(out.substr(from), c.checking + d + "\n" + c.summary);
  }
}

// The block after a run with a finding or a warning: which lines it adds.
TEST(Summary, FindingsAddTheActionLinesAndWarningsTheirOwnLine) {
  Installation install;
  const std::string body = "QZ-SUMMARY-SUSPICIOUS-BODY";
  ASSERT_EQ(install
                .CompileDefinitions("version 1.0.0.0\ndate 2025-01-01\nfup 1\ndetection "
                                    "HEUR/Summary.A pattern suspicious\n",
                                    "", "HEUR/Summary.A:0:*:" + HexOf(body) + "\n")
                .exitCode,
            0);
  install.box.Write("s/suspicious.doc", "text " + body);
  // A .COM file over 65,280 bytes that is no MZ program: one warning, no
  // finding.
  install.box.Write("w/big.com", std::string(65281, '\x90'));
  const struct {
    std::string dir, lang, block;
  } cases[] = {
      {"s", "",
       "----- scan results -----\n"
       " directories:        1\n"
       "       files:        1\n"
       "      alerts:        0\n"
       "  suspicious:        1\n"
       "    repaired:        0\n"
       "     deleted:        0\n"
       "     renamed:        0\n"
       "   scan time: hh:mm:ss\n"},
      {"s", "de",
       "----- Suchergebnisse -----\n"
       " Verzeichnisse:        1\n"
       "       Dateien:        1\n"
       "        Alarme:        0\n"
       "    Verd\xc3\xa4"
       "chtig:        1\n"
       "     Repariert:        0\n"
       "      Gel\xc3\xb6scht:        0\n"
       "     Umbenannt:        0\n"
       "Ben\xc3\xb6tigte Zeit: hh:mm:ss\n"},
      {"w", "",
       "----- scan results -----\n"
       " directories:        1\n"
       "       files:        1\n"
       "      alerts:        0\n"
       "  suspicious:        0\n"
       "    warnings:        1\n"
       "   scan time: hh:mm:ss\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir + " " + c.lang);
    RunOptions options;
    if (!c.lang.empty()) options.env["LANG"] = c.lang;
    const RunResult r = install.Run({(install.box / c.dir).string()}, options);
    const std::string out = MaskScanTime(r.out);
    EXPECT_NE(out.find("\n\n" + c.block + "--------------------------\n"), std::string::npos) << out;
  }
}

// Engine text reaches the console even in quiet mode (-d5 makes the engine
// print the signature of each finding).
TEST(Summary, EngineTextIsShownInQuietMode) {
  Installation install;
  install.box.Write("eicar.com", "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  const RunResult r = install.Run({"-q", "-d5", (install.box / "eicar.com").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find("ALERT"), std::string::npos) << r.out;  // the writer's own lines stay silent
}

}  // namespace
}  // namespace qz::test
