// Actions that change files, tried as on a shared file system: links named
// on the command line, links planted under names the program is about to
// use, the modes of the files it creates, planted temporary names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/zip_fixtures.h"
#include "harness/installation.h"
#include "harness/test_viruses.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  return files;
}

unsigned ModeOf(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A link named on the command line is followed for the scan; the action is
// for the file that was scanned, the link's target, and the link stays.
TEST(SafeActions, ActionsOnALinkNamedOnTheCommandLineReachItsTarget) {
  TestViruses v;
  const std::string bad = std::string(kHost) + kUnrepairable;
  const std::string repairable = std::string(kHost) + kAppender;
  struct Case {
    std::vector<std::string> options;
    std::string content;
    std::string line;
    std::vector<std::string> targetDirAfter;  // what real/ holds afterwards
  };
  const Case cases[] = {
      {{"-del"}, bad, " file deleted.\n", {}},
      {{"-ren"}, bad, " file renamed.\n", {"bad.Vom"}},
      {{"-qua-move", v.Path("qua")}, bad, "File has been moved to quarantine.\n", {}},
      {{"-e"}, repairable, " file was repaired\n", {"bad.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    fs::remove_all(v.box / "real");
    fs::remove_all(v.box / "qua");
    fs::remove(v.box / "link.com");
    v.box.Write("real/bad.com", c.content);
    v.box.MakeDir("qua");
    fs::create_symlink(v.box / "real/bad.com", v.box / "link.com");
    std::vector<std::string> args = c.options;
    args.push_back(v.Path("link.com"));
    const RunResult r = v.Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_symlink(v.box / "link.com"));
    std::vector<std::string> left;
    for (const auto& f : FilesIn(v.box / "real")) left.push_back(f.filename().string());
    EXPECT_EQ(left, c.targetDirAfter);
    if (c.options[0] == "-e") {
      EXPECT_EQ(v.box.Read("real/bad.com"), kHost);
    }
  }
  // The quarantine file names the target plainly, also through a relative
  // link, so a restore brings it back there.
  ASSERT_EQ(FilesIn(v.box / "qua").size(), 0u);  // the last case repaired
  v.box.Write("real/bad.com", bad);
  v.box.MakeDir("links");
  fs::create_symlink("../real/bad.com", v.box / "links/relative.com");
  v.Run({"-qua-move", v.Path("qua"), v.Path("links/relative.com")});
  EXPECT_FALSE(fs::exists(v.box / "real/bad.com"));
  const std::vector<fs::path> moved = FilesIn(v.box / "qua");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(v.Run({"-qua-restore", moved[0].string(), v.box.MakeDir("empty").string()}).exitCode, 0);
  EXPECT_EQ(v.box.Read("real/bad.com"), bad);
}

// A link planted under the rename target's name: the read-only attribute of
// what it leads to stays, and the rename fails with its line.
TEST(SafeActions, ClearingTheReadOnlyAttributeFollowsNoLink) {
  TestViruses v;
  v.box.Write("outside.txt", "someone else's file");
  fs::permissions(v.box / "outside.txt", fs::perms(0444));
  v.box.Write("t/bad.com", std::string(kHost) + kUnrepairable);
  fs::create_symlink(v.box / "outside.txt", v.box / "t/bad.Vom");
  const RunResult r = v.Run({"-ren", v.Path("t")});
  EXPECT_NE(r.out.find(" ERROR: could not rename file\n"), std::string::npos) << r.out;
  EXPECT_EQ(ModeOf(v.box / "outside.txt"), 0444u);
  EXPECT_EQ(v.box.Read("outside.txt"), "someone else's file");
  EXPECT_TRUE(fs::is_symlink(v.box / "t/bad.Vom"));
  EXPECT_TRUE(fs::exists(v.box / "t/bad.com"));
}

TEST(SafeActions, QuarantineAndRestoredFilesAreTheOwnersAlone) {
  TestViruses v;
  v.box.Write("t/bad.com", std::string(kHost) + kUnrepairable);
  fs::permissions(v.box / "t/bad.com", fs::perms(0644));
  const fs::path qua = v.box.MakeDir("qua");
  EXPECT_EQ(v.Run({"-qua-move", qua.string(), v.Path("t")}).exitCode, 1);
  const std::vector<fs::path> files = FilesIn(qua);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ModeOf(files[0]), 0600u);
  EXPECT_EQ(v.Run({"-qua-restore", files[0].string(), v.Path("qua")}).exitCode, 0);
  EXPECT_EQ(ModeOf(v.box / "t/bad.com"), 0600u);
}

// The report file and the run-once file are not opened through a link
// planted under their names: the report fails as any failed open (205 and
// its lines), the run-once record silently.
TEST(SafeActions, ReportAndRunOnceFilesAreNotWrittenThroughALink) {
  Sandbox box;
  box.Write("precious", "precious content");
  fs::create_symlink(box / "precious", box / "scan.log");
  const fs::path empty = box.MakeDir("empty");
  for (const char* mode : {"-ro", "-ra"}) {
    SCOPED_TRACE(mode);
    const RunResult r = RunQzcls({mode, "-rfscan.log", empty.string()}, {});
    EXPECT_EQ(r.exitCode, 205);
    EXPECT_EQ(r.err, " ERROR: cannot open response file 'scan.log'\n\r\nToo many levels of symbolic links\n");
    EXPECT_EQ(box.Read("precious"), "precious content");
  }
  // Even a link to a state file of today's run counts as no state file.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
  box.Write("precious", std::string("lastrun=") + today + "\r\n");
  fs::create_symlink(box / "precious", box / "state.ini");
  const RunResult r = RunQzcls({"-once", "-if" + (box / "state.ini").string(), empty.string()}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(box.Read("precious"), std::string("lastrun=") + today + "\r\n");
  EXPECT_TRUE(fs::is_symlink(box / "state.ini"));
}

// Temporary names are predictable (process id and a counter); names taken
// in advance, by files or dangling links, are passed over for the next.
TEST(SafeActions, PlantedTemporaryNamesAreSkipped) {
  TestViruses v;
  v.box.Write("app.exe", std::string(kHost) + kAppender);
  const fs::path temp = v.box.MakeDir("temp");
  // The shell plants the names of its own process id, then becomes qzcls.
  const std::string script =
      "for i in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do"
      "  name=\"$TEMP/QZ$(printf %04x $$)000$i.QZ\\$\";"
      "  if [ $i = 3 ]; then ln -s \"$TEMP/nowhere\" \"$name\"; else echo planted > \"$name\"; fi;"
      " done;"
      " exec \"$0\" -e \"$1\"";
  RunOptions options;
  options.cwd = v.box.dir();
  options.env["TEMP"] = temp.string() + "/";
  const RunResult r =
      qz::test::Run("/bin/sh", {"-c", script, (v.bin / "qzcls").string(), v.Path("app.exe")}, options);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find(" file was repaired\n"), std::string::npos) << r.out;
  EXPECT_EQ(v.box.Read("app.exe"), kHost);
  EXPECT_EQ(FilesIn(temp).size(), 16u);
  EXPECT_FALSE(fs::exists(temp / "nowhere"));

  // The members of an archive are extracted under such names as well.
  v.box.Write("a.zip", WriteZip({{"inner.exe", std::string(kHost) + kUnrepairable}}));
  const std::string archiveScript =
      "for i in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do"
      "  echo planted > \"$TEMP/QZ$(printf %04x $$)000$i.QZ\\$\";"
      " done;"
      " exec \"$0\" -z \"$1\"";
  const RunResult z =
      qz::test::Run("/bin/sh", {"-c", archiveScript, (v.bin / "qzcls").string(), v.Path("a.zip")}, options);
  EXPECT_EQ(z.exitCode, 1) << z.out;
  EXPECT_NE(z.out.find("W32/TestNoRepair.B"), std::string::npos) << z.out;
}

}  // namespace
}  // namespace qz::test
