// Findings as a user meets them: alert lines, repair, rename, delete,
// suspicious files, switched-off categories and exit codes, with test
// viruses that the tests compile themselves.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/bytes.h"
#include "harness/installation.h"
#include "harness/test_viruses.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

// The same infected file is scanned three times: quietly with a report file, where only the exit
// code counts, then with normal output, then in single-line mode under a German locale. The file
// is never repaired or moved between the runs, so each one meets the same finding.
TEST(Detection, AlertLineWithHeaderInBothLanguages) {
  TestViruses v;
  v.box.Write("infected.exe", std::string(kHost) + kAppender);
  const std::string path = v.Path("infected.exe");
  RunResult r = v.Run({"-q", "-rfrep.log", path});
  EXPECT_EQ(r.exitCode, 1);
  r = v.Run({path});
  EXPECT_EQ(r.exitCode, 1);
  const std::string out = MaskScanTime(AfterStartup(r.out));
  const std::string alert =
      "ALERT: [W32/TestApp.A] " + path + " <<< Contains detection pattern of the Windows virus W32/TestApp.A\n";
  EXPECT_NE(out.find(path + "\n Date: "), std::string::npos) << out;
  // The alert string already ends in a newline, so two more before the dashes mean two empty lines
  // ahead of the summary. The single-line check further down expects one newline fewer.
  EXPECT_NE(out.find(alert + "\n\n----- scan results -----\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      alerts:        1\n  suspicious:        0\n    repaired:        0\n"
                     "     deleted:        0\n     renamed:        0\n"),
            std::string::npos)
      << out;

  RunOptions german;
  german.env["LANG"] = "de";
  r = v.Run({"-rs", path}, german);
  EXPECT_EQ(MaskScanTime(AfterBanner(r.out)).find("ALARM: [W32/TestApp.A] " + path + " <<< "),
            AfterBanner(r.out).find("ALARM"));
  // Single-line mode: no header, and no empty line after the finding.
  EXPECT_EQ(r.out.find(" Datum: "), std::string::npos);
  EXPECT_NE(r.out.find("W32/TestApp.A\n\n----- Suchergebnisse -----"), std::string::npos) << r.out;
}

// The two quiet cases compare the whole output after startup, so one extra line, whether a header,
// an alert or a warning, fails the test. The exit code must stay 0 as well.
TEST(Detection, SwitchedOffCategoryShowsOnlyTheSpinnerUnlessSelected) {
  TestViruses v;
  v.box.Write("joke.com", std::string(kHost) + kJoke);
  const std::string path = v.Path("joke.com");
  RunResult r = v.Run({path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(MaskScanTime(AfterStartup(r.out)), Spinner('-', path) + CleanSummary(0, 1));
  // A suspicious finding of a switched-off category prints no warning either.
  v.box.Write("susp.com", std::string(kHost) + kSuspiciousJoke);
  r = v.Run({v.Path("susp.com")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(MaskScanTime(AfterStartup(r.out)), Spinner('-', v.Path("susp.com")) + CleanSummary(0, 1));
  // The file is the one scanned at the start, unchanged since then. Only the option differs, so
  // the alert and exit code 1 come from selecting the category.
  r = v.Run({"-with-joke", path});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ALERT: [JOKE/TestJoke.A] " + path +
                       " <<< Contains detection pattern of the joke program "
                       "JOKE/TestJoke.A\n"),
            std::string::npos)
      << r.out;
}

// The files are built as the host followed by a virus body, so a correct repair must leave exactly
// the host bytes. A successful repair does not clear the result: the exit code is still 1 and the
// alert is still counted beside the repair.
TEST(Detection, RepairRestoresTheOriginalBytesAndScansAgain) {
  TestViruses v;
  v.box.Write("app.exe", std::string(kHost) + kAppender);
  const std::string path = v.Path("app.exe");
  const RunResult r = v.Run({"-e", path});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(v.box.Read("app.exe"), kHost);
  const std::string out = AfterStartup(r.out);
  EXPECT_NE(out.find("W32/TestApp.A\n file was repaired\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      alerts:        1\n  suspicious:        0\n    repaired:        1\n"), std::string::npos)
      << out;

  // A file infected twice is repaired twice, one line each, counted once.
  v.box.Write("twice.exe", std::string(kHost) + kTwin + kTwin);
  const RunResult twice = v.Run({"-e", v.Path("twice.exe")});
  EXPECT_EQ(v.box.Read("twice.exe"), kHost);
  size_t lines = 0;
  // Moving one byte past each hit keeps find from returning the same match again. The loop ends
  // when the search reaches npos, so with two repair lines it counts 2.
  for (size_t p = 0; (p = twice.out.find(" file was repaired\n", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 2u) << twice.out;
  EXPECT_NE(twice.out.find("    repaired:        1\n"), std::string::npos);
}

// All three actions are requested at once, and the output shows their order: repair is tried
// first, then the rename, and the delete runs only if the rename did not work. In the first half
// the file survives under its new name, so no delete may follow.
TEST(Detection, UnrepairableFileIsRenamedAndDeletedOnlyWhenTheRenameFails) {
  TestViruses v;
  v.box.Write("bad.com", std::string(kHost) + kUnrepairable);
  RunResult r = v.Run({"-e", "-del", "-ren", v.Path("bad.com")});
  EXPECT_NE(r.out.find(" file is not repairable\n file renamed.\n"), std::string::npos) << r.out;
  // Either spelling of the new extension is accepted here: com turns into vom or Vom.
  EXPECT_TRUE(fs::exists(v.box / "bad.vom") || fs::exists(v.box / "bad.Vom"));
  EXPECT_FALSE(fs::exists(v.box / "bad.com"));
  EXPECT_NE(r.out.find("     renamed:        1\n"), std::string::npos);

  // The rename target exists: the rename fails, and the delete follows.
  v.box.Write("again.com", std::string(kHost) + kUnrepairable);
  // The occupied name must match the rename target exactly, including its capital V. On a
  // case-sensitive file system any other spelling would leave the target free, and the rename
  // would succeed.
  v.box.Write("again.Vom", "occupied");
  r = v.Run({"-e", "-del", "-ren", v.Path("again.com")});
  EXPECT_NE(r.out.find(" file is not repairable\n ERROR: could not rename file\n file deleted.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(v.box / "again.com"));
  // The failed rename must not have overwritten the file that already held the name.
  EXPECT_EQ(v.box.Read("again.Vom"), "occupied");
}

// Each action gets its own directory, so one run cannot touch the files of another. The two files
// in c differ only in the body after the host, which makes that body the only thing that can
// decide which of them is deleted.
TEST(Detection, DeleteRenameAndDeleteByTheEnginesAnswer) {
  TestViruses v;
  v.box.Write("a/DATA", std::string(kHost) + kUnrepairable);
  v.box.Write("b/x.exe", std::string(kHost) + kUnrepairable);
  v.box.Write("c/pattern.exe", std::string(kHost) + kUnrepairable);
  v.box.Write("c/code.exe", std::string(kHost) + kCodeBody);
  fs::permissions(v.box / "b/x.exe", fs::perms::owner_read);  // read-only files are deleted too

  EXPECT_EQ(v.Run({"-ren", v.Path("a/DATA")}).exitCode, 1);
  // A name without an extension has no letter to change, so the suffix is appended: DATA becomes
  // DATA.VIR, whereas bad.com above keeps a three-letter extension.
  EXPECT_TRUE(fs::exists(v.box / "a/DATA.VIR"));

  const RunResult del = v.Run({"-del", v.Path("b/x.exe")});
  EXPECT_NE(del.out.find(" file deleted.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(v.box / "b/x.exe"));

  // -delxm deletes only what the engine reports as the malware's own code.
  v.Run({"-delxm", "-s", v.Path("c")});
  EXPECT_TRUE(fs::exists(v.box / "c/pattern.exe"));
  EXPECT_FALSE(fs::exists(v.box / "c/code.exe"));
}

// A suspicious file alone gives exit code 3 and an infected one gives 1. Repair, delete and rename
// are all requested for the suspicious file, yet its name and bytes must stay as they were.
TEST(Detection, SuspiciousFindingIsOnlyReportedAndTheLastFindingDecidesTheExitCode) {
  TestViruses v;
  v.box.Write("t/1_infected.exe", std::string(kHost) + kUnrepairable);
  v.box.Write("t/2_suspicious.exe", std::string(kHost) + kSuspicious);
  const std::string susp = v.Path("t/2_suspicious.exe");
  RunResult r = v.Run({"-e", "-del", "-ren", susp});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(v.box.Read("t/2_suspicious.exe"), std::string(kHost) + kSuspicious);
  EXPECT_NE(r.out.find("ALERT: [HEUR/TestSusp.A] " + susp + " <<< Contains suspicious code HEUR/TestSusp.A\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("      alerts:        0\n  suspicious:        1\n"), std::string::npos) << r.out;

  // Files are scanned in name order: infected, then suspicious.
  EXPECT_EQ(v.Run({v.Path("t")}).exitCode, 3);
  // The third file separates "last finding" from "highest code". The order 1, 3 ends with 3, while
  // 1, 3, 1 ends with 1; a maximum would still give 3.
  v.box.Write("t/3_infected.exe", std::string(kHost) + kUnrepairable);
  EXPECT_EQ(v.Run({v.Path("t")}).exitCode, 1);
}

TEST(Detection, FindingsGoIntoQuarantineEvenInSwitchedOffCategories) {
  TestViruses v;
  const std::string infected = std::string(kHost) + kAppender;
  v.box.Write("t/infected.exe", infected);
  v.box.Write("t/joke.com", std::string(kHost) + kJoke);
  v.box.Write("t/clean.txt", kHost);
  // The quarantine lies beside the scanned directory, not inside it, so the scan of t does not run
  // over the files it has just moved.
  const fs::path qua = v.box.MakeDir("qua");
  EXPECT_EQ(v.Run({"-qua-move", qua.string(), v.Path("t")}).exitCode, 1);
  EXPECT_FALSE(fs::exists(v.box / "t/infected.exe"));
  EXPECT_FALSE(fs::exists(v.box / "t/joke.com"));
  EXPECT_TRUE(fs::exists(v.box / "t/clean.txt"));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(qua)) files.push_back(e.path());
  // Two entries are the infected file and the joke, while the clean file stays put. The directory
  // order is unspecified, but the restore loop handles each entry alike. Each restore run names
  // only the clean file as its path and must exit with 0.
  ASSERT_EQ(files.size(), 2u);
  // Restoring puts the exact bytes back under the original name.
  for (const auto& f : files) EXPECT_EQ(v.Run({"-qua-restore", f.string(), v.Path("t/clean.txt")}).exitCode, 0);
  EXPECT_EQ(v.box.Read("t/infected.exe"), infected);
  EXPECT_EQ(v.box.Read("t/joke.com"), std::string(kHost) + kJoke);
}

// The infected file would give exit code 1 in a scan, so 0 without an alert shows that its content
// was not judged. The second half covers a file that cannot be opened.
TEST(Detection, AccessTestReadsInsteadOfScanning) {
  TestViruses v;
  v.box.Write("infected.exe", std::string(kHost) + kAppender);
  v.box.Write("tiny", "12345");
  // -d2 only opens and reads: nothing is found.
  RunResult r = v.Run({"-d2", v.Path("infected.exe"), v.Path("tiny")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("ALERT"), std::string::npos);
  v.box.Write("closed.exe", "secret bytes");
  fs::permissions(v.box / "closed.exe", fs::perms::none);
  // Permission bits do not stop root from reading a file, so the denied open has to be provoked
  // from an account without those rights.
  RunOptions unprivileged;
  unprivileged.asUnprivileged = true;
  r = v.Run({"-d2", v.Path("closed.exe")}, unprivileged);
  EXPECT_NE(r.out.find(" ERROR: could not open file for read access\n file was not scanned at all!\n"
                       " WARNING: file access denied\n"),
            std::string::npos)
      << r.out;
  // The ERROR line and the WARNING line belong to one denied file, and the summary counts them as
  // a single warning.
  EXPECT_NE(r.out.find("    warnings:        1\n"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
