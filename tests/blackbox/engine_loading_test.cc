// Loading the engine library and the definition files, and what a user sees
// when either is missing or damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

TEST(EngineLoading, MissingOrBrokenLibraryEndsWith210) {
  Installation missing(false);
  RunResult r = missing.Run({"-q"});
  EXPECT_EQ(r.exitCode, 210);
  EXPECT_EQ(r.out, " LoadLibrary() failed, err=2\n");

  Installation broken(false);
  broken.box.Write("bin/QZEWIN32.DLL", "not a library");
  r = broken.Run({});
  EXPECT_EQ(r.exitCode, 210);
  EXPECT_EQ(AfterBanner(r.out), " LoadLibrary() failed, err=193\nERROR: (210) loading the file QZEWIN32.DLL\n");
}

TEST(EngineLoading, MissingDefinitionsEndWith212NamingTheFile) {
  Installation install(true, false);
  const RunResult r = install.Run({});
  EXPECT_EQ(r.exitCode, 212);
  EXPECT_EQ(AfterBanner(r.out),
            " cannot open virus definition file " + (install.bin / "norquel.vdf").string() + "\n");
  EXPECT_NE(r.err.find("212"), std::string::npos) << r.err;
}

TEST(EngineLoading, DamagedDefinitionsEndWith212) {
  Installation install;
  const std::string whole = install.box.Read("bin/norquel.vdf");
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string(whole.size(), 'Z')}) {
    install.box.Write("bin/norquel.vdf", damaged);
    const RunResult r = install.Run({"-q", "."});
    EXPECT_EQ(r.exitCode, 212) << r.err;
    EXPECT_FALSE(r.err.empty());  // the fatal line shows even in quiet mode
  }
}

TEST(EngineLoading, DefinitionsComeFromVdfWhenItIsSet) {
  Installation install(true, false);
  const fs::path elsewhere = install.box.MakeDir("defs");
  fs::copy_file(BuildDir() / "norquel.vdf", elsewhere / "norquel.vdf");
  RunOptions options;
  options.env["VDF"] = elsewhere.string();
  options.cwd = install.box.dir();
  const RunResult r = install.Run({"-xnowhere", "-q", "."}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(EngineLoading, SplitSetIsPreferredAndItsFirstMissingFileIsNamed) {
  Installation install;
  // Split the shipped definitions into the four files next to the single one.
  const RunResult split = qz::test::Run(BuildDir() / "qzvdf",
                                        {"-o", (install.bin / "norquel.vdf").string() + ".split", "--split", "-m",
                                         std::string(QZ_SOURCE_DIR) + "/definitions/metadata.txt", "-H",
                                         std::string(QZ_SOURCE_DIR) + "/definitions/hash_signatures.txt", "-b",
                                         std::string(QZ_SOURCE_DIR) + "/definitions/body_signatures.txt"},
                                        {});
  ASSERT_EQ(split.exitCode, 0) << split.err;
  std::vector<fs::path> parts;
  for (const auto& entry : fs::directory_iterator(install.bin)) {
    if (entry.path().filename().string().rfind("norquel", 0) == 0 && entry.path().filename() != "norquel.vdf") {
      parts.push_back(entry.path());
    }
  }
  ASSERT_EQ(parts.size(), 4u);
  // Whatever names the compiler gave them, the program looks for norquel0..3.
  std::sort(parts.begin(), parts.end());
  for (int i = 0; i < 4; ++i) fs::rename(parts[i], install.bin / ("norquel" + std::to_string(i) + ".vdf"));

  EXPECT_EQ(install.Run({"-q", "."}).exitCode, 0);
  // With the single file damaged the split set still loads: it is the one used.
  install.box.Write("bin/norquel.vdf", "broken");
  EXPECT_EQ(install.Run({"-q", "."}).exitCode, 0);

  fs::remove(install.bin / "norquel2.vdf");
  const RunResult r = install.Run({"."});
  EXPECT_EQ(r.exitCode, 212);
  EXPECT_NE(r.out.find(" cannot open virus definition file " + (install.bin / "norquel2.vdf").string() + "\n"),
            std::string::npos)
      << r.out;
}

TEST(EngineLoading, ListModeNamesTheShippedDetections) {
  Sandbox box;
  const RunResult r = RunQzcls({"-info", "-q"}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("default file extensions:\r\n\n\r\n\r\nvirus names:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Eicar"), std::string::npos);
}

// Definitions older than VDF_MAX_AGE days (7 without it, 0 for never) make
// one warning line at the start, in the report too.
TEST(EngineLoading, OldDefinitionsWarnInOneLine) {
  Installation install(true, false);
  ASSERT_EQ(install
                .CompileDefinitions("version 1.2.3.4\ndate 2020-01-31\n",
                                    "44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test-Signature\n", "")
                .exitCode,
            0);
  using std::chrono::days;
  const auto age = [] {
    return (std::chrono::floor<days>(std::chrono::system_clock::now()) -
            std::chrono::sys_days{std::chrono::year{2020} / 1 / 31})
        .count();
  };
  const auto before = age();
  struct Case {
    const char* max_age;  // empty: as if not set
    const char* lang;
    const char* line;  // "" for none; %d stands for the age
  };
  const Case cases[] = {
      {"30", "C", "WARNING: the virus definitions are %d days old, update them (qzupdate)\n"},
      {"", "C", "WARNING: the virus definitions are %d days old, update them (qzupdate)\n"},
      {"30", "de", "WARNUNG: Die Virendefinitionen sind %d Tage alt, bitte aktualisieren (qzupdate)\n"},
      {"0", "C", ""},
      {"100000", "C", ""},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.env["VDF_MAX_AGE"] = c.max_age;
    options.env["LANG"] = c.lang;
    const std::string log = std::string("old-") + c.max_age + c.lang + ".log";
    const RunResult r = install.Run({"-q", "-rf" + log, "."}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string report = install.box.Read(log);
    if (*c.line == '\0') {
      EXPECT_EQ(report.find(std::string("W\0A\0R\0N\0", 8)), std::string::npos) << c.max_age;
      continue;
    }
    std::string expected = c.line;
    const std::string days_text = std::to_string(before);
    expected.replace(expected.find("%d"), 2, days_text);
    // Once, right after the version line.
    const std::string printed = install.Run({"."}, options).out;
    const size_t at = printed.find(expected);
    ASSERT_NE(at, std::string::npos) << c.lang << ": " << printed;
    EXPECT_EQ(printed.find("WARN", at + 1), std::string::npos) << printed;
    EXPECT_EQ(printed.rfind("2020\r\n\n", at), at - 7) << printed;
    // The report holds it as well, quiet or not.
    std::string wide;
    for (char ch : expected.substr(0, expected.size() - 1)) wide += {ch, '\0'};
    EXPECT_NE(report.find(wide), std::string::npos) << c.lang;
  }
  EXPECT_EQ(age(), before) << "the day changed during the test";
}

}  // namespace
}  // namespace qz::test
