// A run that could not scan everything never ends as clean: without a
// finding it ends with 103, whatever it was that could not be scanned; a
// finding still decides the code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/archive_fixtures.h"
#include "fixtures/vba_fixtures.h"
#include "harness/harness.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

// Feeds the scanner inputs it cannot read to the end and checks the exit code of each run, first
// without a finding and then beside one. Both tests run the scanner unprivileged, because root
// would open files and directories whatever their permission bits say. The first shares one
// sandbox among a table of argument lists, the second sets a macro document against a closed file.
constexpr int kIncomplete = 103;
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// A zip holding `content` as `name`, nested in `levels` more zips.
std::string NestedZip(int levels, const std::string& name, const std::string& content) {
  // The innermost zip comes first and each turn wraps the last result, so `levels` = 11 gives
  // twelve zips: the outermost holds level10.zip, and level0.zip is the one that holds `name`.
  std::string archive = WriteArchive("zip", "", {{name, content}});
  for (int i = 0; i < levels; ++i)
    archive = WriteArchive("zip", "", {{"level" + std::to_string(i) + ".zip", archive}});
  return archive;
}

TEST(IncompleteScan, WhatCouldNotBeScannedEndsWith103AndAFindingStillWins) {
  Sandbox box;
  RunOptions unprivileged;
  unprivileged.asUnprivileged = true;
  const fs::path closed = box.Write("closed.txt", "secret bytes");
  fs::permissions(closed, fs::perms::none);
  const fs::path closedDir = box.MakeDir("closed");
  // Written before the directory is closed. Its finding would give 1, so the expected 103 also
  // shows that the directory was not entered.
  box.Write("closed/inside.com", kEicar);
  fs::permissions(closedDir, fs::perms::none);
  const std::string encrypted =
      box.Write("e.zip", WriteArchive("zip", "", {{"secret.com", "clean"}}, "zip:encryption=zipcrypt", "password"))
          .string();
  std::string tar = WriteArchive("ustar", "", {{"cut.com", std::string(8000, 'x')}});
  // Keeps the 512 byte header and 2000 of the 8000 bytes it announces.
  tar.resize(512 + 2000);
  const std::string truncated = box.Write("cut.tar", tar).string();
  const std::string deep = box.Write("deep.zip", NestedZip(11, "clean.txt", "clean")).string();
  const std::string infected = box.Write("infected.com", kEicar).string();
  const std::string clean = box.Write("clean.txt", "clean").string();

  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* why;
  } cases[] = {
      {{closed.string()}, kIncomplete, "a file that cannot be opened"},
      {{closedDir.string()}, kIncomplete, "a directory that cannot be listed"},
      {{"-z", encrypted}, kIncomplete, "an encrypted member"},
      {{"-z", truncated}, kIncomplete, "a member cut short"},
      {{"-z", deep}, kIncomplete, "an archive nested too deep"},
      {{clean}, 0, "everything scanned"},
      {{"-z", encrypted, infected}, 1, "a finding outranks the incomplete scan"},
      {{infected, closed.string()}, 1, "a finding before what was not scanned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RunResult r = RunQzcls(c.args, unprivileged);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  }
  // The directory that could not be listed is named, inside a tree too.
  const RunResult r = RunQzcls({"-s", box.dir().string()}, unprivileged);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("WARNING: directory \"" + closedDir.string() + "\" could not be listed.\n"),
            std::string::npos)
      << r.out;
  // Opened again because a directory without permissions cannot be listed, and so not emptied, by
  // an ordinary owner.
  fs::permissions(closedDir, fs::perms::owner_all);
}

TEST(IncompleteScan, AMacroFoundWithDmseOutranksTheIncompleteScan) {
  Sandbox box;
  const std::string doc = box.Write("letter.doc", WordDocumentWithMacros(HarmlessModules())).string();
  const fs::path closed = box.Write("closed.txt", "secret bytes");
  fs::permissions(closed, fs::perms::none);
  RunOptions unprivileged;
  unprivileged.asUnprivileged = true;
  // The macros count as a finding only with -dmse: the same two files give 101 with it and 103
  // without.
  EXPECT_EQ(RunQzcls({"-dmse", doc, closed.string()}, unprivileged).exitCode, 101);
  EXPECT_EQ(RunQzcls({doc, closed.string()}, unprivileged).exitCode, kIncomplete);
}

}  // namespace
}  // namespace qz::test
