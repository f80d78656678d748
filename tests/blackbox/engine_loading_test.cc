// Loading the engine library and the definition files, and what a user sees
// when either is missing or damaged.
#include <gtest/gtest.h>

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
  EXPECT_EQ(AfterBanner(r.out), " cannot open virus definition file " + (install.bin / "norquel.vdf").string() + "\n");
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

}  // namespace
}  // namespace qz::test
