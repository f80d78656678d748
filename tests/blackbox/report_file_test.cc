// The report file: its UTF-16LE bytes, header and command-line echo, append
// and overwrite, the date placeholders of its name, and a name that cannot be
// opened.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "harness/harness.h"
#include "harness/utf16_text.h"

namespace qz::test {
namespace {
namespace fs = std::filesystem;

constexpr char kBom[] = "\xEF\xBB\xBF";

std::string ReportText(const Sandbox& box, const std::string& name) { return Utf16LEToUtf8(box.Read(name)); }

// Checks the header up to the command-line echo and returns what follows it.
std::string AfterHeader(const std::string& report, bool german) {
  static const std::string banner =
      "\xEF\xBB\xBF\r\nNorquel/Win32-Console Version 7\\.6\\.0\\.59, \\([A-Z][a-z]{2} [ 123][0-9] "
      "[0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}\\)\r\n"
      "Copyright \\(C\\) 1994-2008 Norquel Software\\. All rights reserved\\.\r\n\r\n";
  const std::regex header(banner +
                          (german ? "Report erstellt am [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} "
                                  : "Report created on [0-9]{2}/[0-9]{2}/[0-9]{4} ") +
                          "[0-9]{2}:[0-9]{2}:[0-9]{2}\r\n\r\n");
  std::smatch m;
  if (!std::regex_search(report, m, header, std::regex_constants::match_continuous)) {
    return "<no header>" + report;
  }
  return report.substr(static_cast<size_t>(m.length(0)));
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ReportFile, HeaderAndCommandLineEchoBrokenAfter70Characters) {
  Sandbox box;
  box.MakeDir("d");
  const std::string x40(40, 'x'), y50(50, 'y'), d44(44, 'd'), r60(60, 'r');
  box.MakeDir(d44);
  const struct {
    std::string lang;
    std::vector<std::string> args;
    std::string report, echo;
  } cases[] = {
      // 14 + 11 + 9 + 41 characters pass 70 with the third argument.
      {"",
       {"-rfrep.log", "-lang=en", x40, "-s", y50, "d"},
       "rep.log",
       "Command line: -rfrep.log -lang=en " + x40 + " \r\n-s " + y50 + " d \r\n"},
      // Exactly 70 characters stay one line.
      {"", {"-rfrep.log", d44}, "rep.log", "Command line: -rfrep.log " + d44 + " \r\n"},
      // One argument that passes 70 on its own is followed by an empty line.
      {"", {"-rf" + r60 + ".log"}, r60 + ".log", "Command line: -rf" + r60 + ".log \r\n\r\n"},
      {"de", {"-rfrep.log", "d"}, "rep.log", "Kommandozeile: -rfrep.log d \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo);
    RunOptions options;
    if (!c.lang.empty()) options.env["LANG"] = c.lang;
    const RunResult r = RunQzcls(c.args, options);
    EXPECT_EQ(r.exitCode, 0);
    const std::string report = ReportText(box, c.report);
    const std::string rest = AfterHeader(report, !c.lang.empty());
    // The echo, the header's closing empty line, then the run's own lines.
    EXPECT_EQ(rest.substr(0, c.echo.size() + 2), c.echo + "\r\n");
    EXPECT_NE(rest.substr(c.echo.size() + 2, 2), "\r\n");
    const std::string thanks =
        c.lang.empty() ? "Thank you for using Norquel" : "Vielen Dank f\xc3\xbcr den Einsatz von Norquel.";
    EXPECT_TRUE(EndsWith(report, "--------------------------\r\n" + thanks + "\r\n\r\n")) << report;
    fs::remove(box / c.report);
  }
}

TEST(ReportFile, EveryAppendingRunAddsItsOwnByteOrderMarkAndOverwritingStartsAfresh) {
  Sandbox box;
  box.MakeDir("d");
  ASSERT_EQ(RunQzcls({"-ra", "d"}, {}).exitCode, 0);
  const std::string first = box.Read("QZCLS.LOG");
  ASSERT_EQ(first.substr(0, 2), "\xFF\xFE");
  // -rf before -ra still appends.
  ASSERT_EQ(RunQzcls({"-rfQZCLS.LOG", "-ra", "d"}, {}).exitCode, 0);
  const std::string both = box.Read("QZCLS.LOG");
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.substr(first.size(), 2), "\xFF\xFE");
  const std::string text = Utf16LEToUtf8(both);
  size_t marks = 0;
  for (size_t p = text.find(kBom); p != std::string::npos; p = text.find(kBom, p + 1)) ++marks;
  EXPECT_EQ(marks, 2u);

  ASSERT_EQ(RunQzcls({"-rfQZCLS.LOG", "d"}, {}).exitCode, 0);
  const std::string again = box.Read("QZCLS.LOG");
  EXPECT_EQ(again.size(), first.size() - 2 * std::string("-ra ").size() + 2 * std::string("-rfQZCLS.LOG ").size());
  EXPECT_EQ(Utf16LEToUtf8(again).find(kBom, 1), std::string::npos);
}

std::string Today(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

TEST(ReportFile, DatePlaceholdersOfTheNameAreReplacedInPlace) {
  Sandbox box;
  box.MakeDir("d");
  const std::string before = Today("%d%m%y");
  ASSERT_EQ(RunQzcls({"-rfs?x??d?M?y.log", "d"}, {}).exitCode, 0);
  // A name of the longest accepted length, its placeholders at the very end.
  const std::string dirs = std::string(120, 'a') + "/" + std::string(120, 'b') + "/";
  box.MakeDir(dirs);
  const std::string longName = dirs + std::string(47, 'c') + "r?y?m?d";
  ASSERT_EQ(longName.size() + 3, 299u);
  ASSERT_EQ(RunQzcls({"-rf" + longName, "d"}, {}).exitCode, 0);
  const std::string after = Today("%d%m%y");

  bool found = false;
  for (const std::string& date : {before, after}) {
    const std::string dd = date.substr(0, 2), mm = date.substr(2, 2), yy = date.substr(4, 2);
    if (fs::exists(box / ("s?x?" + dd + mm + yy + ".log")) &&
        fs::exists(box / (dirs + std::string(47, 'c') + "r" + yy + mm + dd))) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(ReportFile, AFileThatCannotBeCreatedEndsTheRunWith205BeforeAnythingElse) {
  Sandbox box;
  box.MakeDir("d");
  const struct {
    std::vector<std::string> args;
    std::string lang, err;
    bool quiet;
  } cases[] = {
      {{"-rfnodir/r.log", "d"},
       "",
       " ERROR: cannot open response file 'nodir/r.log'\n\r\nNo such file or directory\n",
       false},
      {{"-rfnodir/r.log", "d"},
       "de",
       " FEHLER: Kann die Reportdatei 'nodir/r.log' nicht \xc3\xb6"
       "ffnen!\n\r\nNo such file or directory\n",
       false},
      {{"-q", "-ra", "-rfnodir/?d.log", "d"}, "", "No such file or directory\n", true},
      // The system's text is that of the error that happened.
      {{"-q", "-rfd", "d"}, "", "Is a directory\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    RunOptions options;
    if (!c.lang.empty()) options.env["LANG"] = c.lang;
    const RunResult r = RunQzcls(c.args, options);
    EXPECT_EQ(r.exitCode, 205);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(c.quiet ? r.out : AfterBanner(r.out), "");
  }
}

TEST(ReportFile, QuietModeSilencesTheConsoleButTheReportIsWritten) {
  Sandbox box;
  box.MakeDir("d");
  const RunResult r = RunQzcls({"-q", "-rfrep.log", "d"}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string report = MaskScanTime(ReportText(box, "rep.log"));
  std::string summary = CleanSummary(1, 0);
  summary = std::regex_replace(summary, std::regex("\n"), "\r\n");
  EXPECT_EQ(AfterHeader(report, false), "Command line: -q -rfrep.log d \r\n\r\n" + summary + "\r\n");
}

TEST(ReportFile, AFatalErrorIsTheReportsLastLineWithoutTheClosingEmptyLine) {
  // A copy of the program with its engine library but without definitions.
  Sandbox box;
  const fs::path bin = box.MakeDir("bin");
  fs::copy_file(QzclsPath(), bin / "qzcls");
  fs::copy_file(BuildDir() / "QZEWIN32.DLL", bin / "QZEWIN32.DLL");
  const RunResult r = qz::test::Run(bin / "qzcls", {"-q", "-rfrep.log"}, {});
  EXPECT_EQ(r.exitCode, 212);
  EXPECT_EQ(r.err, "ERROR: (212) cannot read virus definition file\r\n");
  const std::string report = ReportText(box, "rep.log");
  EXPECT_TRUE(EndsWith(report, " cannot open virus definition file " + (bin / "norquel.vdf").string() +
                                   "\r\nERROR: (212) cannot read virus definition file\r\n"))
      << report;
}

}  // namespace
}  // namespace qz::test
