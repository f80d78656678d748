// The walk through directory trees: order, what is passed over, and trees
// that would trap a careless walker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "harness/installation.h"

namespace qz::test {
namespace {
namespace fs = std::filesystem;

// The lines of the output that name something below `dir` (headers), in order.
std::vector<std::string> PathLines(const std::string& out, const std::string& dir) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(dir, 0) == 0) lines.push_back(line.substr(dir.size()));
  }
  return lines;
}

TEST(Walk, FilesOfADirectoryComeBeforeItsSubdirectoriesInNameOrder) {
  Sandbox box;
  for (const char* f : {"t/z.txt", "t/a.txt", "t/B.txt", "t/sub2/y", "t/sub1/x", "t/sub1/deep/w"})
    box.Write(f, "data");
  box.MakeDir("t/only_dirs/inner");
  const std::string t = (box / "t").string();
  const RunResult r = RunQzcls({"-s", "-r3", t}, {});
  EXPECT_EQ(r.exitCode, 0);
  const std::vector<std::string> expected = {
      "/",      "/B.txt",  "/a.txt",      "/z.txt",       "/only_dirs/", "/only_dirs/inner/",
      "/sub1/", "/sub1/x", "/sub1/deep/", "/sub1/deep/w", "/sub2/",      "/sub2/y"};
  EXPECT_EQ(PathLines(r.out, t), expected);
  EXPECT_NE(r.out.find(" directories:        6\n"), std::string::npos);

  // Without -s only the target itself is walked.
  const RunResult flat = RunQzcls({"-r3", t}, {});
  EXPECT_EQ(PathLines(flat.out, t), (std::vector<std::string>{"/", "/B.txt", "/a.txt", "/z.txt"}));
}

TEST(Walk, FileHeaderShowsDateTimeAndSize) {
  Sandbox box;
  const fs::path f = box.Write("f.bin", std::string(1234, 'x'));
  timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};  // 2023-11-14 22:13:20 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  const RunResult r = RunQzcls({"-r3", "-q", "-rfrep.log", f.string()}, {});
  EXPECT_EQ(r.exitCode, 0);
  const RunResult shown = RunQzcls({"-r3", f.string()}, {});
  EXPECT_NE(shown.out.find(f.string() + "\n Date: 14.11.2023  Time: 22:13:20  Size: 1234\n"), std::string::npos)
      << shown.out;
}

TEST(Walk, LinksFifosAndLoopsArePassedOver) {
  Sandbox box;
  box.Write("t/real.txt", "x");
  fs::create_symlink(box / "t/real.txt", box / "t/link.txt");
  fs::create_directory_symlink(box / "t", box / "t/loop");
  fs::create_directory_symlink("/", box / "t/escape");
  ASSERT_EQ(mkfifo((box / "t/fifo").c_str(), 0600), 0);
  const std::string t = (box / "t").string();
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  const RunResult r = RunQzcls({"-s", "-r3", t}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(PathLines(r.out, t), (std::vector<std::string>{"/", "/real.txt"}));

  // A link named on the command line is followed.
  const RunResult named = RunQzcls({"-r3", (box / "t/link.txt").string()}, options);
  EXPECT_NE(named.out.find(t + "/link.txt\n Date:"), std::string::npos) << named.out;
  // A FIFO named on the command line is not a file: it is refused, nothing blocks.
  const RunResult fifo = RunQzcls({(box / "t/fifo").string()}, options);
  EXPECT_FALSE(fifo.timedOut);
  EXPECT_EQ(fifo.err, "invalid path " + t + "/fifo\r\n\n");
}

TEST(Walk, NamesThatAreNotUtf8SurviveUnchanged) {
  Sandbox box;
  const std::string name = "bad\xff\xfe name\x80.txt";
  box.Write("t/" + name, "x");
  box.Write("t/gr\xc3\xbc\xc3\x9f.txt", "x");
  const std::string t = (box / "t").string();
  const RunResult r = RunQzcls({"-r3", t}, {});
  // Bytes that are not UTF-8 are shown as \xHH.
  const std::string shown = "bad\\xFF\\xFE name\\x80.txt";
  EXPECT_EQ(PathLines(r.out, t), (std::vector<std::string>{"/", "/" + shown, "/gr\xc3\xbc\xc3\x9f.txt"}));
  // The same bytes given as an argument name the same file.
  const RunResult named = RunQzcls({"-r3", t + "/" + name}, {});
  EXPECT_NE(named.out.find(t + "/" + shown + "\n Date:"), std::string::npos);
}

// Builds a chain of directories too deep for the system's path limit,
// directory by directory, with a file at the bottom.
void MakeDeepChain(const fs::path& top, int depth, const std::string& part) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
}

TEST(Walk, TreesDeeperThanThePathLimitAreWalkedCompletely) {
  Sandbox box;
  box.MakeDir("deep");
  const int depth = 700;  // about 8,400 characters at the bottom
  MakeDeepChain(box / "deep", depth, "level_name");
  const RunResult r = RunQzcls({"-s", (box / "deep").string()}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(" directories:      701\n"), std::string::npos) << r.out.substr(r.out.size() - 400);
  std::error_code ec;
  fs::remove_all(box / "deep", ec);  // may fail beyond the limit; the sandbox tries again
}

TEST(Walk, UnreadableDirectoryIsCountedAndPassedOver) {
  // A private copy of the program, so the unprivileged user can run it
  // wherever the build directory is.
  Installation install;
  Sandbox& box = install.box;
  box.Write("t/closed/secret", "x");
  box.Write("t/open/file", "x");
  fs::permissions(box / "t/closed", fs::perms::none);
  const std::string t = (box / "t").string();
  RunOptions unprivileged;
  unprivileged.asUnprivileged = true;
  const RunResult r = install.Run({"-s", "-r3", t}, unprivileged);
  ASSERT_NE(r.exitCode, 127) << "cannot run as an unprivileged user here";
  fs::permissions(box / "t/closed", fs::perms::owner_all);
  EXPECT_EQ(PathLines(r.out, t), (std::vector<std::string>{"/", "/closed/", "/open/", "/open/file"}));
  EXPECT_NE(r.out.find(" directories:        3\n"), std::string::npos);
}

TEST(Walk, TheReportFilesAreNeverScanned) {
  const std::vector<std::string> cases[] = {
      {"-rfQZCLS.LOG"},
      {"-json=r.jsonl"},
      {"-rfsub/../QZCLS.LOG", "-json:sub/../r.jsonl"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options.front());
    Sandbox box;
    box.Write("other.txt", "x");
    box.MakeDir("sub");
    std::vector<std::string> args = {"-r3", "-s"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(".");
    const RunResult r = RunQzcls(args, {});
    const std::string d = box.dir().string();
    const std::vector<std::string> listed = {"/", "/other.txt", "/sub/"};
    EXPECT_EQ(PathLines(r.out, d), listed) << r.out;
  }
}

}  // namespace
}  // namespace qz::test
