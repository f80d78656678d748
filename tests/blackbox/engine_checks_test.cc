// What the engine's structural checks and heuristics show a user: warning
// and information lines, macros and the exit codes they give, removing a
// suspicious document's macros, mailboxes, and the -heuristic levels.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixtures/program_fixtures.h"
#include "fixtures/vba_fixtures.h"
#include "fixtures/zip_fixtures.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

// A test virus, and a remnant signature: "QZ-REMNANT" as a file's last bytes.
constexpr char kVirus[] = "QZ-TEST-CHECKS-VIRUS";
constexpr char kBodies[] =
    "W32/TestVirus.A:0:*:515a2d544553542d434845434b532d5649525553\n"
    "W32/Remnant.A:0:EOF-10:515a2d52454d4e414e54\n";

struct Checks : Installation {
  Checks() {
    const RunResult compiled = CompileDefinitions(
        "version 1.0.0.0\ndate 2025-01-01\ndetection W32/Remnant.A pattern remnant\n", "", kBodies);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
  }
  std::string Put(const std::string& name, const std::string& content) { return box.Write(name, content).string(); }
};

std::string SuspiciousPackage() {
  return WordPackage(WriteCompoundFile(VbaProjectStreams(SuspiciousModules(), "")));
}

TEST(EngineChecks, EachWarningHasItsLine) {
  Checks v;
  PeLayout far_entry;
  far_entry.entry = 0x7000;
  const std::string pe = PeProgram();
  std::string broken_doc = WordDocumentWithMacros(HarmlessModules());
  broken_doc.resize(broken_doc.size() / 3);
  struct Case {
    const char* name;
    std::string content;
    const char* line;
  };
  const Case cases[] = {
      {"cut.exe", pe.substr(0, pe.size() - 100), " WARNING: invalid file length in directory\n"},
      {"BIG.COM", std::string(70000, '\x90'), " WARNING: program (.COM) is too large\n"},
      {"start.exe", PeProgram(far_entry), " WARNING: invalid program start address\n"},
      {"stub.exe", DosProgram({.relocations_at = 0x40, .windows_stub_text = true}),
       " WARNING: invalid EXE header\n"},
      {"left.exe", pe + "QZ-REMNANT", " WARNING: file may have been destroyed by a malware\n"},
      {"broken.doc", broken_doc, " WARNING: this OLE2 file may be corrupted\n"},
  };
  for (const auto& c : cases) {
    const std::string path = v.Put(c.name, c.content);
    const RunResult r = v.Run({path});
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_NE(r.out.find(path + "\n Date: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    warnings:        1\n"), std::string::npos) << r.out;
  }
  // The same remnant in a document: a program's warnings are not shown for it.
  const std::string text = v.Put("left.txt", "notes QZ-REMNANT");
  EXPECT_EQ(v.Run({text}).out.find("WARNING"), std::string::npos);
}

TEST(EngineChecks, AccessDeniedWarns) {
  Checks v;
  const std::string path = v.Put("closed.exe", "secret");
  fs::permissions(v.box / "closed.exe", fs::perms::none);
  RunResult r;
  if (geteuid() == 0) {
    // Root reads every file: the scan runs as an unprivileged user.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop root's rights";
    fs::permissions(v.box.dir(), fs::perms(0755));
    fs::permissions(v.bin, fs::perms(0755));
    RunOptions options;
    options.cwd = v.box.dir();
    r = qz::test::Run("/usr/bin/setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", (v.bin / "qzcls").string(), path},
                      options);
  } else {
    r = v.Run({path});
  }
  EXPECT_NE(r.out.find(path + "\n Date: "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(" ERROR: could not open file for read access\n file was not scanned at all!\n"
                       " WARNING: file access denied\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    warnings:        1\n"), std::string::npos) << r.out;
}

TEST(EngineChecks, MacrosAreReportedAtLevelFourAndGiveExitCode101WithDmse) {
  Checks v;
  const std::string doc = v.Put("m/letter.doc", WordDocumentWithMacros(HarmlessModules()));
  const std::string docm =
      v.Put("m/table.xlsm", WordPackage(WriteCompoundFile(VbaProjectStreams(HarmlessModules(), ""))));
  for (const std::string& path : {doc, docm}) {
    RunResult r = v.Run({path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("INFO"), std::string::npos) << r.out;
    r = v.Run({"-r4", path});
    EXPECT_NE(r.out.find(path + "\n Date: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" INFO: file contains macros\n"), std::string::npos) << r.out;
    EXPECT_EQ(v.Run({"-dmse", path}).exitCode, 101);
  }
  // A virus found as well decides the exit code.
  v.Put("m/virus.exe", std::string("host ") + kVirus);
  EXPECT_EQ(v.Run({"-dmse", v.box.dir().string() + "/m"}).exitCode, 1);
}

TEST(EngineChecks, SuspiciousMacrosGiveExitCode3UnlessTheMacroHeuristicIsOff) {
  Checks v;
  const std::string doc = v.Put("letter.doc", WordDocumentWithMacros(SuspiciousModules()));
  RunResult r = v.Run({"-e", "-del", doc});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(
      r.out.find("ALERT: [HEUR/Macro.Suspicious] " + doc + " <<< Contains suspicious code HEUR/Macro.Suspicious\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  suspicious:        1\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(doc));  // a suspicious finding is only reported

  r = v.Run({"-dmnoheur", doc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("ALERT"), std::string::npos) << r.out;
  EXPECT_EQ(v.Run({"-dmnoheur", "-dmse", doc}).exitCode, 101);
}

// The engine loads libarchive when it first opens a zip, the crypto library
// at its first digest, and the expression and LZMA libraries when a set or a
// program needs them, so a run that needs none does not pay for them and
// the libraries they pull in; the loader's list of the libraries it
// opens (LD_DEBUG=files) shows which were loaded. The first run checks the
// definitions' digests (once the file has settled: one changed within the
// last second is checked every time); the second knows them to be whole and
// hashes nothing.
TEST(EngineChecks, TheDeferredLibrariesAreLoadedOnlyWhenARunNeedsThem) {
  Checks v;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  v.box.MakeDir("empty");
  RunOptions options;
  options.env["LD_DEBUG"] = "files";
  options.env["XDG_CACHE_HOME"] = v.box.MakeDir("cache").string();
  RunResult r = v.Run({"-q", "empty"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  r = v.Run({"-q", "empty"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("QZEWIN32.DLL"), std::string::npos) << r.err;
  for (const char* library : {"libarchive", "libcrypto", "libpcre2", "liblzma"}) {
    EXPECT_EQ(r.err.find(library), std::string::npos) << library << "\n" << r.err;
  }

  const std::string docm = v.Put("letter.docm", SuspiciousPackage());
  r = v.Run({docm}, options);
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_NE(r.out.find("HEUR/Macro.Suspicious"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("libarchive"), std::string::npos) << r.err;
}

TEST(EngineChecks, DeleteAllMacrosRemovesAPackagesVbaProject) {
  Checks v;
  const std::string docm = v.Put("letter.docm", SuspiciousPackage());
  RunResult r = v.Run({"-dmdas", docm});
  EXPECT_EQ(r.exitCode, 3);
  // The pass after the removal finds the document clean (its spinner line), then the information.
  const size_t removed = r.out.find("HEUR/Macro.Suspicious\n suspicious code removed\n");
  EXPECT_NE(removed, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Spinner('-', docm) + " INFO: all macros have been deleted\n", removed), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  suspicious:        1\n    repaired:        1\n"), std::string::npos) << r.out;
  const auto members = ReadZip(v.box.Read("letter.docm"));
  ASSERT_FALSE(members.empty());
  for (const auto& [name, data] : members) {
    EXPECT_EQ(name.find("vbaProject"), std::string::npos) << name;
    EXPECT_EQ(data.find("vbaProject"), std::string::npos) << name;
  }
  r = v.Run({"-r4", docm});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("INFO"), std::string::npos) << r.out;

  // The macros of a compound file stay where they are.
  const std::string word = WordDocumentWithMacros(SuspiciousModules());
  const std::string doc = v.Put("letter.doc", word);
  r = v.Run({"-dmdas", doc});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.out.find("HEUR/Macro.Suspicious\n suspicious code is not removable\n"), std::string::npos) << r.out;
  EXPECT_EQ(v.box.Read("letter.doc"), word);
}

// A document whose rewrite fails part way (one member's mode bits changed,
// so that libarchive will not write it): the removal is refused, the
// document stays as it was and nothing is left beside it. The input comes
// from the shared collection of inputs that made the program fail; under
// AddressSanitizer it once showed the archive writer outliving its output.
TEST(EngineChecks, AMacroRemovalThatFailsPartWayLeavesTheDocumentAsItWas) {
  const fs::path input = fs::path(QZ_SHARED_DIR) / "crashers/macro-removal-use-after-scope.docm";
  if (!fs::exists(input)) GTEST_SKIP() << "no " << input;
  std::ifstream in(input, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Checks v;
  const std::string docm = v.Put("d/letter.docm", original);
  const RunResult r = v.Run({"-dmdas", docm});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("HEUR/Macro.Suspicious\n suspicious code could not be removed!\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(v.box.Read("d/letter.docm"), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(v.box / "d"), fs::directory_iterator()), 1);
}

TEST(EngineChecks, AMailboxIsNeitherRenamedNorDeleted) {
  Checks v;
  const std::string mbox = v.Put("inbox", std::string("From a@example.com Mon Jan  1 00:00:00 2024\n"
                                                      "From: a@example.com\nSubject: note\n\nsee ") +
                                              kVirus + "\n");
  const RunResult r = v.Run({"-ren", "-del", "-e", mbox});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(
                " file is not repairable\n ERROR: could not rename file\nWARNING: Mailbox could not be deleted!\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(mbox));
}

TEST(EngineChecks, HeuristicLevels) {
  Checks v;
  const std::string dbl = v.Put("h/invoice.pdf.exe", PeProgram());
  const std::string script = v.Put("h/letter.doc.vbs", "MsgBox \"hi\"\r\n");
  const std::string hidden = v.Put("h/holiday.jpg", PeProgram());
  PeLayout upx;
  upx.sections = {{"UPX0", 0x4000, 0}, {"UPX1"}};
  const std::string packed = v.Put("h/tool.exe", PeProgram(upx));
  const std::string dir = (v.box / "h").string();
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> alerts;
    int exitCode;
  };
  const std::string kDbl =
      "ALERT: [HEUR-DBLEXT/PDF.EXE] " + dbl + " <<< Contains suspicious code HEUR-DBLEXT/PDF.EXE\n";
  const std::string kScript = "ALERT: [HEUR-DBLEXT/DOC.VBS] " + script;
  const std::string kHidden =
      "ALERT: [HIDDENEXT/JPG.PE] " + hidden +
      " <<< The file contains an executable. This, however, is disguised by a harmless file "
      "extension (HIDDENEXT/JPG.PE)\n";
  const std::string kPacked = "ALERT: [PCK/UPX] " + packed +
                              " <<< File has been compressed with an unusual runtime compression tool (PCK/UPX). "
                              "Please verify the origin of the file\n";
  const Case cases[] = {
      {{}, {}, 0},
      {{"-heuristic1"}, {kDbl, kHidden}, 1},
      {{"-heuristic2"}, {kDbl, kScript, kHidden}, 1},
      // Packed programs are a category that is off unless chosen.
      {{"-heuristic3"}, {kDbl, kScript, kHidden}, 1},
      {{"-heuristic3", "-with-pck"}, {kDbl, kScript, kHidden, kPacked}, 1},
      {{"-heuristic1", "-without-hiddenext"}, {kDbl}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(dir);
    const RunResult r = v.Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    size_t alerts = 0;
    for (size_t p = 0; (p = r.out.find("ALERT: ", p)) != std::string::npos; ++p) ++alerts;
    EXPECT_EQ(alerts, c.alerts.size()) << r.out;
    for (const auto& a : c.alerts) EXPECT_NE(r.out.find(a), std::string::npos) << a << "\n" << r.out;
  }
  // A real packed program, with definitions that do not know it.
  const fs::path sample = "/usr/share/clamav-testfiles/clam-upx.exe";
  if (fs::exists(sample)) {
    const RunResult r = v.Run({"-heuristic3", "-with-pck", sample.string()});
    EXPECT_NE(r.out.find("ALERT: [PCK/UPX] " + sample.string()), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qz::test
