// The outside test corpus of the clamav-testfiles package: every file is
// scanned without a crash or a hang, and the known test program is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fixtures/archive_fixtures.h"
#include "harness/harness.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

constexpr char kCorpus[] = "/usr/share/clamav-testfiles";

std::string RightAligned(int n) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < 8 ? 8 - digits.size() : 0, ' ') + digits;
}

// Definitions of nothing but the public hash line of the test program.
RunResult CompileTheOneHashLine(Installation* install) {
  return install->CompileDefinitions(
      "version 1.0.0.0\ndate 2025-01-01\n",
      "71e7b604d18aefd839e51a39c88df8383bb4c071dc31f87f00a2b5df580d4495:544:ClamAV-Test-File\n", "");
}

TEST(Corpus, EveryFileIsScannedAndTheTestProgramIsFound) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "clamav-testfiles is not installed";
  Sandbox box;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) files += entry.is_regular_file();
  RunOptions options;
  options.timeout = std::chrono::seconds(120);
  // The unpackers' emulation stops on the wall clock: room for a loaded
  // machine, so that what the corpus holds is found on any.
  options.env["QZE_EMULATION_MS"] = "2000";
  const RunResult r = RunQzcls({"-s", "-r3", kCorpus}, options);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ALERT: [W32/Clam-Test-File] " + std::string(kCorpus) + "/clam.exe <<< "),
            std::string::npos);
  EXPECT_NE(r.out.find("       files: " + RightAligned(files) + "\n"), std::string::npos)
      << r.out.substr(r.out.size() - 300);
  EXPECT_EQ(r.out.find(" ERROR: "), std::string::npos);
}

TEST(Corpus, InsideArchivesTheOnePublicHashLineFindsTheTestProgram) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "clamav-testfiles is not installed";
  Installation install(true, false);
  const RunResult compiled = CompileTheOneHashLine(&install);
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
  RunOptions options;
  options.timeout = std::chrono::seconds(120);
  // The unpackers' emulation stops on the wall clock: room for a loaded
  // machine, so that what the corpus holds is found on any.
  options.env["QZE_EMULATION_MS"] = "2000";
  options.env["TEMP"] = install.box.MakeDir("tmp").string() + "/";
  const RunResult r = install.Run({"-z", "-s", kCorpus}, options);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  const struct {
    const char* file;
    const char* member;
  } found[] = {
      {"clam.7z", "clam.exe"},
      {"clam.bin-be.cpio", "clam.exe"},
      {"clam.bin-le.cpio", "clam.exe"},
      {"clam.newc.cpio", "clam.exe"},
      {"clam.odc.cpio", "clam.exe"},
      {"clam.zip", "clam.exe"},
      {"clam.bz2.zip", "clam.exe"},
      {"clam.cab", "clam.exe"},
      {"clam.tar.gz", "clam.exe"},
      {"clam_cache_emax.tgz", "clam.exe"},
      {"clam.exe.bz2", "clam.exe"},
      {"clam.chm", "/clam.exe.txt"},
      {"clam.exe.szdd", "clam.exe"},
      {"clam.mail", "clam.exe"},
      {"clam.exe.mbox.base64", "clam.exe"},
      {"clam.exe.mbox.uu", "clam.exe"},
      {"clam.ole.doc", "ObjectPool/_1279313719/clam.exe"},
      {"clam.pdf", "stream15.bin"},
      {"clam.exe.rtf", "clam.exe"},
      {"clam.exe.html", "data1.bin"},
      {"clam.tnef", "clam.exe"},
      {"clam.exe.binhex", "clam.exe"},
      {"clam.ppt", "clam.exe"},
      {"clam.sis", "!:\\clam.exe"},
      {"clam.arj", "clam.exe"},
      {"clam.d64.zip", "clam.exe"},
      {"clam.impl.zip", "CLAM.EXE"},
      {"clam-nsis.exe", "clam.exe"},
      {"clam_IScab_ext.exe", "Disk1\\clam.exe"},
      {"clam_IScab_int.exe", "Disk1\\data1.cab\\clam.exe"},
      {"clam_ISmsi_ext.exe", "clam.exe409.bmp"},
      {"clam_ISmsi_int.exe", "clam.exe"},
      {"clam.ea05.exe", "C:\\clam.exe"},
      {"clam.ea06.exe", "C:\\clam.exe"},
  };
  for (const auto& f : found) {
    const std::string line =
        "ALERT: [ClamAV-Test-File] " + std::string(kCorpus) + "/" + f.file + " --> " + f.member + " <<< ";
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(fs::is_empty(install.box / "tmp"));
}

// With nothing but the hash of the test program, it is found wherever it
// stands whole: in the programs packed with UPX, ASPack and yC (unpacked),
// in the zip that the unpacked MEW, Upack, Petite and WWPack programs hold,
// and carved out of the others that carry it unpacked. -nopack finds it
// in its own file alone.
TEST(Corpus, HashOfTheTestProgramFindsItInsidePackedAndOtherFiles) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "clamav-testfiles is not installed";
  Installation install(true, false);
  ASSERT_EQ(CompileTheOneHashLine(&install).exitCode, 0);
  RunOptions options;
  options.timeout = std::chrono::seconds(120);
  // The unpackers' emulation stops on the wall clock: room for a loaded
  // machine, so that what the corpus holds is found on any.
  options.env["QZE_EMULATION_MS"] = "2000";
  const RunResult r = install.Run({"-s", kCorpus}, options);
  ASSERT_FALSE(r.timedOut);
  const char* const names[] = {"clam.exe",           "clam-upx.exe",    "clam-fsg.exe",   "clam.bin-le.cpio",
                               "clam_IScab_ext.exe", "clam-aspack.exe", "clam-yc.exe",    "clam-mew.exe",
                               "clam-upack.exe",     "clam-petite.exe", "clam-wwpack.exe"};
  for (const char* name : names) {
    EXPECT_NE(r.out.find("ALERT: [ClamAV-Test-File] " + std::string(kCorpus) + "/" + name + " <<< "),
              std::string::npos)
        << name;
  }
  const RunResult nopack = install.Run({"-s", "-nopack", kCorpus}, options);
  EXPECT_NE(nopack.out.find("ALERT: [ClamAV-Test-File] " + std::string(kCorpus) + "/clam.exe <<< "),
            std::string::npos);
  EXPECT_NE(nopack.out.find("      alerts:        1\n"), std::string::npos) << nopack.out;
}

// The emulation runs in the helper beside the engine library: without it a
// program that only the emulation could unpack is not scanned completely,
// and the run says so instead of passing it as clean.
TEST(Corpus, AProgramThatCannotBeEmulatedIsNotScannedCompletely) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "clamav-testfiles is not installed";
  Installation install(true, false);
  ASSERT_EQ(CompileTheOneHashLine(&install).exitCode, 0);
  fs::remove(install.bin / "qzeunpack");
  const std::string file = std::string(kCorpus) + "/clam-aspack.exe";
  const RunResult r = install.Run({file}, {});
  EXPECT_EQ(r.exitCode, 103);
  EXPECT_NE(r.out.find(" ERROR: could not read file\n file was not scanned completely!\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ALERT:"), std::string::npos);
  // As a member of an archive it is named with the same lines, never passed as clean.
  std::ifstream in(file, std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string zip =
      install.box.Write("packed.zip", WriteArchive("zip", "", {{"clam-aspack.exe", program}})).string();
  const RunResult member = install.Run({"-z", zip}, {});
  EXPECT_EQ(member.exitCode, 103);
  EXPECT_NE(
      member.out.find(zip + "/clam-aspack.exe\n ERROR: could not read file\n file was not scanned completely!\n"),
      std::string::npos)
      << member.out;
  // UPX's programs are unpacked without the helper.
  const RunResult upx = install.Run({std::string(kCorpus) + "/clam-upx.exe"}, {});
  EXPECT_EQ(upx.exitCode, 1);
  EXPECT_EQ(upx.out.find("ERROR"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
