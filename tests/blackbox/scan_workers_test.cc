// The scan of files ahead of the walk on worker threads changes nothing a
// user sees: one worker and many give the same console output, report file
// and files on disk, byte for byte, also with findings, repairs, renames,
// warnings and the engine's own text, and an abort discards what was
// scanned ahead.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"
#include "fixtures/zip_fixtures.h"
#include "harness/installation.h"
#include "harness/utf16_text.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

constexpr char kAppender[] = "QZ-TEST-APPENDER-VIRUS-BODY-v1";
constexpr char kUnrepairable[] = "QZ-TEST-UNREPAIRABLE-BODY";
constexpr char kHost[] = "HOST PROGRAM\x01\x02\x03 with its own bytes\n";
constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

struct Viruses : Installation {
  Viruses() {
    const std::string metadata =
        "version 1.2.3.4\ndate 2025-06-30\nfup 7\n"
        "detection W32/TestApp.A pattern\n"
        "repair W32/TestApp.A cut\n";
    const std::string bodies = std::string("W32/TestApp.A:0:*:") + HexOf(kAppender) + "\n" +
                               "W32/TestNoRepair.B:0:*:" + HexOf(kUnrepairable) + "\n" +
                               "Eicar-Test-Signature:0:0:" + HexOf(kEicar) + "\n";
    const RunResult compiled = CompileDefinitions(metadata, "", bodies);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
  }
};

// Clean files of many sizes among infected ones, files with warnings, in
// three directories; every file with the same time, so that two trees made
// a moment apart print the same headers.
void MakeTree(Sandbox* box) {
  fs::remove_all(box->dir() / "t");
  std::string clean;
  for (int i = 0; i < 120; ++i) {
    clean.assign(static_cast<size_t>(i) * 97 + 1, static_cast<char>('a' + i % 26));
    box->Write("t/a/clean" + std::to_string(i) + ".exe", clean);
    box->Write("t/a/b/clean" + std::to_string(i) + ".com", clean + "\x01");
  }
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    box->Write("t/a/app" + n + ".exe", std::string(kHost) + n + kAppender);
    box->Write("t/a/b/bad" + n + ".com", std::string(kHost) + n + kUnrepairable);
    box->Write("t/c/eicar" + n + ".com", kEicar);
  }
  box->Write("t/c/packed.zip",
             WriteZip({{"inner/eicar.com", kEicar}, {"app.exe", std::string(kHost) + kAppender}}));
  box->Write("t/c/large.com", std::string(70000, 'C'));                    // too large for a .COM program
  box->Write("t/c/short.exe", std::string("MZ") + std::string(40, '\0'));  // shorter than its header
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : fs::recursive_directory_iterator(box->dir() / "t")) fs::last_write_time(e.path(), when);
}

// Every file under t with its bytes.
std::map<std::string, std::string> TreeContents(const Sandbox& box) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(box.dir() / "t")) {
    if (e.is_regular_file())
      files[fs::relative(e.path(), box.dir()).string()] = box.Read(fs::relative(e.path(), box.dir()).string());
  }
  return files;
}

// The report's creation time and the scan time depend on the clock.
std::string MaskClock(const std::string& text) {
  static const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, clock, "hh:mm:ss");
}

struct Outcome {
  RunResult run;
  std::string report;
  std::map<std::string, std::string> tree;
};

Outcome ScanWith(Viruses* v, const std::string& workers, const std::vector<std::string>& args) {
  MakeTree(&v->box);
  fs::remove(v->box / "scan.log");
  RunOptions options;
  options.env["QZCLS_SCAN_WORKERS"] = workers;
  Outcome o{v->Run(args, options), "", {}};
  o.report = Utf16LEToUtf8(v->box.Read("scan.log"));
  o.tree = TreeContents(v->box);
  return o;
}

TEST(ScanWorkers, OneWorkerAndManyGiveTheSameBytes) {
  Viruses v;
  const std::vector<std::vector<std::string>> runs = {
      {"-s", "-r4", "-d5", "-e", "-ren", "-rfscan.log", "t"},
      {"-s", "-r1", "-rs", "-del", "-rfscan.log", "t"},
      {"-s", "-r3", "-d5", "-z", "-rfscan.log", "t/a", "t/c"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
    const Outcome one = ScanWith(&v, "1", args);
    EXPECT_EQ(one.run.exitCode, 1);
    EXPECT_NE(one.run.out.find("ALERT: [W32/TestApp.A]"), std::string::npos) << one.run.out;
    for (const std::string workers : {"2", "16"}) {
      SCOPED_TRACE("workers " + workers);
      const Outcome many = ScanWith(&v, workers, args);
      EXPECT_EQ(many.run.exitCode, one.run.exitCode);
      EXPECT_EQ(MaskClock(many.run.out), MaskClock(one.run.out));
      EXPECT_EQ(many.run.err, one.run.err);
      EXPECT_EQ(MaskClock(many.report), MaskClock(one.report));
      EXPECT_TRUE(many.tree == one.tree);
    }
  }
  // What the first run shows, so the comparison covers it: engine text,
  // repairs, renames and warnings.
  const Outcome shown = ScanWith(&v, "16", runs[0]);
  EXPECT_NE(ScanWith(&v, "16", runs[2]).run.out.find("packed.zip --> inner/eicar.com"), std::string::npos);
  for (const char* text : {"body signature 0 at offset", " file was repaired\n", " file renamed.\n",
                           "Eicar-Test-Signature", " WARNING: program (.COM) is too large\n"}) {
    EXPECT_NE(shown.run.out.find(text), std::string::npos) << text << "\n" << shown.run.out;
  }
}

// Many small directories, nested, with findings here and there: the
// workers scan into the directories that follow while the main thread
// handles a finding, and the quarantine directory, inside the tree and
// listed last, holds what the findings before put there when the walk
// reaches it, as in a run without workers.
void MakeDeepTree(Sandbox* box) {
  fs::remove_all(box->dir() / "t");
  for (int d = 0; d < 30; ++d) {
    const std::string dir = "t/d" + std::to_string(10 + d) + "/";
    for (int i = 0; i < 3; ++i) box->Write(dir + "clean" + std::to_string(i) + ".exe", std::string(50 + d, 'x'));
    box->Write(dir + "s/inner.com", std::string(d + 1, 'y'));
  }
  box->Write("t/d15/x.com", kEicar);
  box->Write("t/d21/app.exe", std::string(kHost) + kAppender);
  box->Write("t/d27/s/y.com", std::string(kHost) + kUnrepairable);
  box->Write("t/d33/archive.zip", WriteZip({{"eicar.com", kEicar}}));
  box->Write("t/d38/s/eicar.com", kEicar);
  fs::create_directories(box->dir() / "t/zq");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : fs::recursive_directory_iterator(box->dir() / "t")) fs::last_write_time(e.path(), when);
}

TEST(ScanWorkers, TheLookAheadAcrossDirectoriesGivesTheSameBytes) {
  Viruses v;
  const std::vector<std::vector<std::string>> runs = {
      {"-s", "-r3", "-d5", "-z", "-qua-move", "t/zq", "-rfscan.log", "t"},
      {"-s", "-r3", "-e", "-ren", "-rfscan.log", "t"},
      {"-s", "-r4", "-d5", "-z", "-rfscan.log", "t"},
  };
  const auto scan = [&](const std::string& workers, const std::vector<std::string>& args,
                        uint64_t openFileLimit = 0) {
    MakeDeepTree(&v.box);
    fs::remove(v.box / "scan.log");
    RunOptions options;
    options.env["QZCLS_SCAN_WORKERS"] = workers;
    options.openFileLimit = openFileLimit;
    Outcome o{v.Run(args, options), "", {}};
    o.report = Utf16LEToUtf8(v.box.Read("scan.log"));
    o.tree = TreeContents(v.box);
    return o;
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3] + " " + args[4]);
    const Outcome one = scan("1", args);
    EXPECT_EQ(one.run.exitCode, 1);
    // The directories listed ahead are a quarter of the descriptors the
    // program may open: with 64, fewer than the tree has.
    const std::pair<std::string, uint64_t> settings[] = {{"2", 0}, {"16", 0}, {"16", 64}};
    for (const auto& [workers, openFileLimit] : settings) {
      SCOPED_TRACE("workers " + workers + ", descriptors " + std::to_string(openFileLimit));
      const Outcome many = scan(workers, args, openFileLimit);
      EXPECT_EQ(many.run.exitCode, one.run.exitCode);
      EXPECT_EQ(MaskClock(many.run.out), MaskClock(one.run.out));
      EXPECT_EQ(many.run.err, one.run.err);
      EXPECT_EQ(MaskClock(many.report), MaskClock(one.report));
      EXPECT_TRUE(many.tree == one.tree);
    }
  }
  // The quarantine files are scanned where the walk meets them, and the
  // findings of every directory and of the archive are shown.
  const Outcome shown = scan("16", runs[0]);
  for (const char* text : {"t/zq/", "t/d15/x.com", "t/d21/app.exe", "t/d27/s/y.com", "archive.zip --> eicar.com",
                           "t/d38/s/eicar.com", "body signature"}) {
    EXPECT_NE(shown.run.out.find(text), std::string::npos) << text << "\n" << shown.run.out;
  }
}

// Findings only inside archives, the quarantine directory inside the tree
// and listed after them: the quarantine files that the archives' actions
// write there are met by the walk, with workers as without.
void MakeArchiveTree(Sandbox* box) {
  fs::remove_all(box->dir() / "t");
  for (int d = 0; d < 4; ++d) {
    const std::string dir = "t/d" + std::to_string(d) + "/";
    for (int i = 0; i < 40; ++i) box->Write(dir + "clean" + std::to_string(i) + ".txt", std::string(30 + i, 'x'));
    box->Write(dir + "archive.zip", WriteZip({{"inner/eicar.com", kEicar}}));
  }
  fs::create_directories(box->dir() / "t/q");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : fs::recursive_directory_iterator(box->dir() / "t")) fs::last_write_time(e.path(), when);
}

TEST(ScanWorkers, ActionsOnArchivesThatAddFilesToTheTreeGiveTheSameBytes) {
  Viruses v;
  const std::vector<std::vector<std::string>> runs = {
      {"-s", "-r3", "-z", "-qua-move", "t/q", "-rfscan.log", "t"},
      {"-s", "-r3", "-z", "-qua-copy", "t/q", "-rfscan.log", "t"},
      {"-s", "-r3", "-z", "-ren", "-rfscan.log", "t"},
  };
  const auto scan = [&](const std::string& workers, const std::vector<std::string>& args) {
    MakeArchiveTree(&v.box);
    fs::remove(v.box / "scan.log");
    RunOptions options;
    options.env["QZCLS_SCAN_WORKERS"] = workers;
    Outcome o{v.Run(args, options), "", {}};
    o.report = Utf16LEToUtf8(v.box.Read("scan.log"));
    o.tree = TreeContents(v.box);
    return o;
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[3] + " " + args[4]);
    const Outcome one = scan("1", args);
    EXPECT_EQ(one.run.exitCode, 1);
    EXPECT_EQ(Count(one.run.out, "archive.zip --> inner/eicar.com"), 4u) << one.run.out;
    for (const std::string workers : {"2", "16"}) {
      SCOPED_TRACE("workers " + workers);
      const Outcome many = scan(workers, args);
      EXPECT_EQ(many.run.exitCode, one.run.exitCode);
      EXPECT_EQ(MaskClock(many.run.out), MaskClock(one.run.out));
      EXPECT_EQ(MaskClock(many.report), MaskClock(one.report));
      EXPECT_TRUE(many.tree == one.tree);
    }
  }
  // The walk met the quarantine files the archives' actions put into t/q.
  const Outcome moved = scan("16", runs[0]);
  EXPECT_EQ(Count(moved.run.out, ".qua\n Date: "), 4u) << moved.run.out;
}

// Archives whose members the workers extract and scan ahead: findings at
// several depths (also below the deepest level opened), members damaged,
// encrypted or cut, a compressed member named after the member it is, a
// member too large to be held in memory, and an archive with more members
// than the workers look ahead; with and without actions on the archives.
std::map<std::string, std::string> ArchiveDepthFiles() {
  std::map<std::string, std::string> files;
  const std::string app = std::string(kHost) + kAppender;
  const std::string inner = WriteArchive("ustar", "", {{"clean.txt", "clean"}, {"app.exe", app}});
  const std::string middle = WriteArchive(
      "zip", "", {{"readme.txt", "text"}, {"inner.tar", inner}, {"eicar.com.gz", GzipWithName("", kEicar)}});
  files["t/a/nest.tar.gz"] =
      WriteArchive("ustar", "gzip", {{"top.com", kEicar}, {"middle.zip", middle}, {"z.txt", "z"}});
  std::string deep = kEicar;
  std::string name = "v.com";
  for (int level = 11; level >= 0; --level) {
    deep = WriteArchive(level % 2 ? "zip" : "7zip", "", {{name, deep}});
    name = "level" + std::to_string(level) + ".zip";
  }
  files["t/a/deep.zip"] = deep;
  files["t/b/secret.zip"] =
      WriteArchive("zip", "", {{"secret.com", kEicar}, {"after.com", app}}, "zip:encryption=zipcrypt", "password");
  std::string cut = WriteArchive("ustar", "", {{"one.com", kEicar}, {"two.com", kEicar + std::string(8000, 'x')}});
  cut.resize(512 + 512 + 512 + 2000);
  files["t/b/cut.tar"] = cut;
  std::string damaged = WriteArchive("zip", "", {{"first.txt", std::string(20000, 'q')}, {"second.com", kEicar}});
  const size_t data = 30 + static_cast<uint8_t>(damaged[26]) + (static_cast<uint8_t>(damaged[27]) << 8) +
                      static_cast<uint8_t>(damaged[28]) + (static_cast<uint8_t>(damaged[29]) << 8);
  damaged[data] = '\x07';  // a deflate block of the reserved type
  files["t/b/damaged.zip"] = damaged;
  files["t/c/large.zip"] =
      WriteArchive("zip", "", {{"large.bin", std::string(17 << 20, 'L') + app}}, "zip:compression=store");
  std::vector<ArchiveMember> many;
  for (int i = 0; i < 300; ++i) many.push_back({"m" + std::to_string(i) + ".txt", std::string(i, 'm')});
  many.push_back({"last.com", app});
  files["t/c/many.zip"] = WriteArchive("zip", "", many);
  for (int i = 0; i < 30; ++i)
    files["t/c/clean" + std::to_string(i) + ".zip"] = WriteArchive("zip", "", {{"c.txt", "c"}});
  return files;
}

// The archives are made once: their writer stamps them with the time.
void MakeArchiveDepthTree(Sandbox* box) {
  static const std::map<std::string, std::string> files = ArchiveDepthFiles();
  fs::remove_all(box->dir() / "t");
  for (const auto& [path, content] : files) box->Write(path, content);
  fs::create_directories(box->dir() / "t/q");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : fs::recursive_directory_iterator(box->dir() / "t")) fs::last_write_time(e.path(), when);
}

TEST(ScanWorkers, MembersScannedAheadGiveTheSameBytes) {
  Viruses v;
  const std::vector<std::vector<std::string>> runs = {
      {"-s", "-r4", "-z", "-rfscan.log", "t"},
      {"-s", "-r3", "-z", "-qua-move", "t/q", "-rfscan.log", "t"},
      {"-s", "-r1", "-z", "-ren", "-rfscan.log", "t"},
      {"-s", "-r3", "-z", "-del", "-rfscan.log", "t"},
  };
  const auto scan = [&](const std::string& workers, const std::vector<std::string>& args) {
    MakeArchiveDepthTree(&v.box);
    fs::remove(v.box / "scan.log");
    RunOptions options;
    options.env["QZCLS_SCAN_WORKERS"] = workers;
    options.env["TEMP"] = v.box.MakeDir("tmp").string() + "/";
    Outcome o{v.Run(args, options), "", {}};
    o.report = Utf16LEToUtf8(v.box.Read("scan.log"));
    o.tree = TreeContents(v.box);
    EXPECT_TRUE(fs::is_empty(v.box / "tmp"));
    return o;
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1] + " " + args[3]);
    const Outcome one = scan("1", args);
    EXPECT_EQ(one.run.exitCode, 1);
    for (const std::string workers : {"2", "16"}) {
      SCOPED_TRACE("workers " + workers);
      const Outcome many = scan(workers, args);
      EXPECT_EQ(many.run.exitCode, one.run.exitCode);
      EXPECT_EQ(MaskClock(many.run.out), MaskClock(one.run.out));
      EXPECT_EQ(many.run.err, one.run.err);
      EXPECT_EQ(MaskClock(many.report), MaskClock(one.report));
      EXPECT_TRUE(many.tree == one.tree);
    }
  }
  // What the comparison covers: findings at every depth, the recursion
  // limit, members not extracted, the large member and the last of many.
  const std::string out = scan("16", runs[0]).run.out;
  for (const char* text : {"nest.tar.gz --> top.com", "nest.tar.gz --> eicar.com <<<", "nest.tar.gz --> app.exe",
                           "maximum", "\"secret.com\" could not be extracted", "\"two.com\" could not be extracted",
                           "\"first.txt\" could not be extracted", "damaged.zip --> second.com",
                           "large.zip --> large.bin", "many.zip --> last.com"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
}

// An archive of more members than a worker keeps the walk of (a hostile file
// of a million empty ones would take a worker's memory): the main thread
// walks it itself, with the same lines as a run without workers.
TEST(ScanWorkers, AnArchiveTooLargeToKeepIsWalkedByTheMainThread) {
  Viruses v;
  std::vector<ArchiveMember> members;
  for (int i = 0; i < 30000; ++i) members.push_back({"empty" + std::to_string(i), ""});
  members.push_back({"last.com", kEicar});
  const std::string zip = WriteArchive("zip", "", members);
  const auto scan = [&](const std::string& workers) {
    fs::remove_all(v.box.dir() / "t");
    for (int i = 0; i < 20; ++i) v.box.Write("t/a" + std::to_string(i) + ".txt", "clean");
    v.box.Write("t/z.zip", zip);
    RunOptions options;
    options.env["QZCLS_SCAN_WORKERS"] = workers;
    return v.Run({"-s", "-r3", "-z", "-allfiles", "t"}, options);
  };
  const RunResult one = scan("1");
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_NE(one.out.find("z.zip --> last.com"), std::string::npos) << one.out.substr(0, 2000);
  const RunResult many = scan("16");
  EXPECT_EQ(many.exitCode, one.exitCode);
  EXPECT_EQ(MaskClock(many.out), MaskClock(one.out));
}

TEST(ScanWorkers, AnAbortDiscardsWhatWasScannedAhead) {
  Sandbox box;
  for (int d = 0; d < 20; ++d) {
    for (int i = 0; i < 150; ++i) box.Write("t/d" + std::to_string(d) + "/f" + std::to_string(1000 + i), "x");
  }
  const std::string t = (box / "t").string();
  const std::string question = "Do you really want to abort? [y|N]";
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  options.env["QZCLS_SCAN_WORKERS"] = "1";
  const PtyResult whole = RunInPty(QzclsPath(), {"-s", "-r3", t}, options, 25, 80, {});
  ASSERT_EQ(whole.exitCode, 0);

  options.env["QZCLS_SCAN_WORKERS"] = "16";
  const PtyResult r = RunInPty(QzclsPath(), {"-s", "-r3", t}, options, 25, 80,
                               {{PtyStep::kExpect, "/d1/f1000"},
                                {PtyStep::kSignal, "", SIGINT},
                                {PtyStep::kExpect, question},
                                {PtyStep::kType, "y"}});
  ASSERT_FALSE(r.timedOut);
  const size_t asked = r.output.find(question);
  ASSERT_NE(asked, std::string::npos);
  // Up to the lines the question clears and writes, the run wrote what a
  // run without workers writes.
  const size_t lineEnd = r.output.rfind('\n', r.output.rfind('\n', asked) - 1) + 1;
  EXPECT_TRUE(r.output.compare(0, lineEnd, whole.output, 0, lineEnd) == 0);
  const size_t aborted = r.output.find("scan aborted by user");
  ASSERT_NE(aborted, std::string::npos) << r.output.substr(asked);
  // Every counted file is one whose header was written: none of the files
  // scanned ahead is counted or shown after the abort.
  static const std::regex files("files: +([0-9]+)");
  std::smatch m;
  const std::string summary = r.output.substr(aborted);
  ASSERT_TRUE(std::regex_search(summary, m, files)) << summary;
  EXPECT_EQ(static_cast<size_t>(std::stoi(m[1])), Count(r.output, " Date: "));
  EXPECT_LT(std::stoi(m[1]), 20 * 150);
  EXPECT_EQ(Count(r.output.substr(asked), " Date: "), 0u);
}

}  // namespace
}  // namespace qz::test
