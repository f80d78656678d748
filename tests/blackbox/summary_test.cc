// The results block that ends every scan, in both languages.
#include <gtest/gtest.h>

#include <string>

#include "harness/harness.h"

namespace qz::test {
namespace {

TEST(Summary, ACleanRunEndsWithTheCountersInTheChosenLanguage) {
  Sandbox box;
  const std::string d = box.MakeDir("d").string();
  const struct {
    std::string lang, checking, summary;
  } cases[] = {
      {"", "checking drive/path (list): ", CleanSummary(1, 0)},
      {"de", "Pr\xc3\xbc" "fe Laufwerk/Pfad (list): ",
       "\n----- Suchergebnisse -----\n"
       " Verzeichnisse:        1\n"
       "       Dateien:        0\n"
       "        Alarme:        0\n"
       "    Verd\xc3\xa4" "chtig:        0\n"
       "Ben\xc3\xb6tigte Zeit: hh:mm:ss\n"
       "--------------------------\n"
       "Vielen Dank f\xc3\xbcr den Einsatz von Norquel.\n"},
  };
  for (const auto& c : cases) {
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

}  // namespace
}  // namespace qz::test
