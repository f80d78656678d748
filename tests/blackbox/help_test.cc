// The help texts: written in one piece when standard output is redirected,
// paged screen by screen in a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"

namespace qz::test {
namespace {

TEST(Help, RedirectedTheTextsFollowEachOtherInOnePieceInBothLanguages) {
  Sandbox box;
  const std::string enDebug =
      "\r\ntest/debug options:\r\n"
      " -d1 ............. the log file will be flushed after each output\r\n"
      " -d2 ............. use only if instructed to do so by our hotline!\r\n\n";
  const std::string deDebug =
      "\r\nTest/Debug Parameter:\r\n"
      " -d1 ............. Die Reportdatei wird nach jeder Ausgabe geflusht\r\n"
      " -d2 ............. Nur auf Nachfrage unserer Hotline verwenden!\r\n\n";
  const struct {
    std::string lang, option;
    std::string first, last, debug, examples, end, sample;
    bool withDebug;
  } cases[] = {
      {"", "-h", "Usage is: QZCLS [options] [path[\\*.ext]] [*.ext]\r\nwhere options are:\r\n",
       " 213: An error occured during initialisation\r\n\n", enDebug, "\r\nexamples:\r\n",
       "    QZCLS C:\\ D:\\ -s -e\n", " -nobreak ........ disable Ctl-C and Ctrl-Break\r\n", false},
      {"", "-hh", "Usage is: QZCLS [options] [path[\\*.ext]] [*.ext]\r\nwhere options are:\r\n",
       " 213: An error occured during initialisation\r\n\n", enDebug, "\r\nexamples:\r\n",
       "    QZCLS C:\\ D:\\ -s -e\n", " -nobreak ........ disable Ctl-C and Ctrl-Break\r\n", true},
      {"de", "-?", "Aufruf: QZCLS [parameter] [pfad[\\*.ext]] [*.ext]\r\nParameter:\r\n",
       " 213: Initialisierungsfehler\r\n\n", deDebug, "\r\nBeispiele:\r\n", "    QZCLS C:\\ D:\\ -s\n",
       " -del ............ L\xc3\xb6scht betroffene Dateien\r\n", false},
      {"de_DE.UTF-8", "-??", "Aufruf: QZCLS [parameter] [pfad[\\*.ext]] [*.ext]\r\nParameter:\r\n",
       " 213: Initialisierungsfehler\r\n\n", deDebug, "\r\nBeispiele:\r\n", "    QZCLS C:\\ D:\\ -s\n",
       " -del ............ L\xc3\xb6scht betroffene Dateien\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.option);
    RunOptions options;
    if (!c.lang.empty()) options.env["LANG"] = c.lang;
    const RunResult r = RunQzcls({c.option}, options);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.err, "");
    const std::string text = AfterBanner(r.out);
    EXPECT_EQ(text.rfind(c.first, 0), 0u) << text.substr(0, 200);
    const std::string join = c.last + (c.withDebug ? c.debug : "") + c.examples;
    EXPECT_NE(text.find(join), std::string::npos);
    EXPECT_EQ(Count(text, c.debug), c.withDebug ? 1u : 0u);
    EXPECT_EQ(text.substr(text.size() - c.end.size()), c.end);
    EXPECT_NE(text.find(c.sample), std::string::npos);
    // The code of an incomplete scan stands in its place in the list of codes.
    const std::string incomplete =
        c.lang.empty() ? "today\r\n 103: Nothing was found, but not everything could be scanned\r\n 200: "
                       : "bereits\r\n 103: Nichts gefunden, aber nicht alles konnte gepr\xc3\xbc"
                         "ft werden\r\n 200: ";
    EXPECT_NE(text.find(incomplete), std::string::npos);
    // 83 lines of usage and 5 line ends of the examples, 4 more with the debug block.
    EXPECT_EQ(Count(text, "\r\n"), c.withDebug ? 92u : 88u);
    EXPECT_EQ(Count(text, "RETURN"), 0u);
  }
}

constexpr char kPrompt[] = "--- Press RETURN to continue ---";

// Runs the help in a terminal of `rows` rows, answering each prompt with
// Enter once the line before it has appeared. Returns the lines after the
// banner; a prompt with the echo of Enter is a line of its own.
std::vector<std::string> PagedHelp(const std::string& option, int rows,
                                   const std::vector<std::string>& linesBeforePrompts) {
  Sandbox box;
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  std::vector<PtyStep> steps;
  for (const std::string& line : linesBeforePrompts) {
    steps.push_back({PtyStep::kExpect, line + "\r\n" + kPrompt});
    steps.push_back({PtyStep::kType, "\n"});
  }
  const PtyResult r = RunInPty(QzclsPath(), {option}, options, rows, 80, steps);
  EXPECT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 100);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < r.output.size();) {
    size_t end = r.output.find("\r\n", pos);
    if (end == std::string::npos) end = r.output.size();
    lines.push_back(r.output.substr(pos, end - pos));
    pos = end + 2;
  }
  EXPECT_GE(lines.size(), 3u);
  lines.erase(lines.begin(), lines.begin() + std::min<size_t>(3, lines.size()));
  return lines;
}

// How many lines stand between the prompts.
std::vector<size_t> PageLengths(const std::vector<std::string>& lines) {
  std::vector<size_t> pages{0};
  for (const std::string& line : lines) {
    if (line == kPrompt) {
      pages.push_back(0);
    } else {
      ++pages.back();
    }
  }
  return pages;
}

TEST(Help, InATerminalTheFirstPageFollowsTheBannerAndLaterPagesFillTheScreen) {
  // 25 rows: 21 lines under the three banner lines, then 24 lines a page.
  const std::vector<std::string> lines =
      PagedHelp("-h", 25,
                {" -ren ............ rename detected files (*.COM->*.VOM,...)",
                 " -tmp<dir> ....... specify the directory for temporary files", "   3: Suspicious file found"});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Usage is: QZCLS [options] [path[\\*.ext]] [*.ext]");
  EXPECT_EQ(PageLengths(lines), (std::vector<size_t>{21, 24, 24, 20}));
  EXPECT_EQ(lines.back(), "    QZCLS C:\\ D:\\ -s -e");
}

TEST(Help, ATallTerminalShowsNoPromptAndATerminalOfOneRowOrNonePagesBy24) {
  const std::vector<std::string> tall = PagedHelp("-hh", 300, {});
  EXPECT_EQ(PageLengths(tall), (std::vector<size_t>{93}));

  for (const int rows : {1, 0}) {
    const std::vector<std::string> low = PagedHelp(
        "-h", rows,
        {"                   [-ren] non-repairable files will be renamed", " -lang[:|=]EN .... use English texts",
         "   0: Normal program termination, no malware, no error"});
    ASSERT_FALSE(low.empty());
    // The standard output keeps the message's own CR before the terminal's CR LF.
    EXPECT_EQ(low.front(), "cannot get console height (got " + std::to_string(rows) + "), set to 24\r");
    EXPECT_EQ(PageLengths(low), (std::vector<size_t>{1 + 20, 23, 23, 23}));
  }
}

}  // namespace
}  // namespace qz::test
