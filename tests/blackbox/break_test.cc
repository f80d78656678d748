// Ctrl-C and Ctrl-Break during a walk, in a terminal. The tree prints far
// more progress output than the terminal buffers, and the test stops reading
// once the walk has begun: the program is held mid-walk until the test reads
// again, so the break always lands before the walk can end.
#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "harness/harness.h"

namespace qz::test {
namespace {

constexpr int kSubdirectories = 3000;

int Directories(const std::string& output) {
  static const std::regex counter("(directories|Verzeichnisse): +([0-9]+)");
  std::smatch m;
  return std::regex_search(output, m, counter) ? std::stoi(m[2]) : -1;
}

TEST(Break, TheQuestionDecidesWhetherTheWalkStops) {
  Sandbox box;
  for (int i = 0; i < kSubdirectories; ++i) box.MakeDir("t/d" + std::to_string(10000 + i));
  const std::string t = (box / "t").string();
  const std::string en = "Do you really want to abort? [y|N]";
  const std::string de = "Wollen Sie den Suchlauf wirklich abbrechen? [j|n]";
  const std::string enAborted = "scan aborted by user";
  const std::string deAborted = "Der Suchlauf wurde durch Benutzereingabe abgebrochen!";
  using Steps = std::vector<PtyStep>;
  const struct {
    std::string name, lang;
    std::vector<std::string> options;
    int signal;
    Steps answers;
    bool aborted;
    size_t questions;
    std::string answerShown;  // what follows the last question (the terminal adds CR to LF)
  } cases[] = {
      {"y", "", {}, SIGINT, {{PtyStep::kExpect, en}, {PtyStep::kType, "y"}}, true, 1, "Y\r\r\nfUserAbort==TRUE"},
      {"Y after Ctrl-Break",
       "",
       {},
       SIGQUIT,
       {{PtyStep::kExpect, en}, {PtyStep::kType, "Y"}},
       true,
       1,
       "Y\r\r\nfUserAbort==TRUE"},
      {"n", "", {}, SIGINT, {{PtyStep::kExpect, en}, {PtyStep::kType, "n"}}, false, 1, ""},
      {"N", "", {}, SIGINT, {{PtyStep::kExpect, en}, {PtyStep::kType, "N"}}, false, 1, ""},
      // In English j is neither yes nor no: the question comes again.
      {"j then y",
       "",
       {},
       SIGINT,
       {{PtyStep::kExpect, en},
        {PtyStep::kType, "j"},
        {PtyStep::kExpect, "[y|N]\r\r\n" + en},
        {PtyStep::kType, "y"}},
       true,
       2,
       "Y\r\r\nfUserAbort==TRUE"},
      {"German j",
       "de",
       {},
       SIGINT,
       {{PtyStep::kExpect, de}, {PtyStep::kType, "j"}},
       true,
       1,
       "J\r\r\nfUserAbort==TRUE"},
      {"German y asks again",
       "de",
       {},
       SIGINT,
       {{PtyStep::kExpect, de},
        {PtyStep::kType, "y"},
        {PtyStep::kExpect, "[j|n]\r\r\n" + de},
        {PtyStep::kType, "n"}},
       false,
       2,
       ""},
      {"-noctrlc", "", {"-noctrlc"}, SIGINT, {}, true, 0, ""},
      {"-nobreak", "", {"-nobreak"}, SIGINT, {}, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    if (!c.lang.empty()) options.env["LANG"] = c.lang;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-s", t});
    Steps steps = {{PtyStep::kExpect, c.lang.empty() ? "checking drive/path" : "Laufwerk/Pfad"},
                   {PtyStep::kSignal, "", c.signal},
                   {PtyStep::kSignal, "", c.signal}};
    steps.insert(steps.end(), c.answers.begin(), c.answers.end());
    const PtyResult r = RunInPty(QzclsPath(), args, options, 25, 80, steps);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    const std::string& out = r.output;
    EXPECT_EQ(Count(out, c.lang.empty() ? en : de), c.questions);
    const std::string aborted = c.lang.empty() ? enAborted : deAborted;
    const size_t abortLine = out.find(aborted);
    const size_t summary = out.find("-----");
    ASSERT_NE(summary, std::string::npos) << out.substr(out.size() > 600 ? out.size() - 600 : 0);
    if (c.aborted) {
      EXPECT_LT(abortLine, summary);
      EXPECT_LT(Directories(out), kSubdirectories + 1);
    } else {
      EXPECT_EQ(abortLine, std::string::npos);
      EXPECT_EQ(Directories(out), kSubdirectories + 1);
    }
    if (c.questions > 0) {
      const std::string question = c.lang.empty() ? en : de;
      const std::string after = out.substr(out.rfind(question) + question.size());
      EXPECT_EQ(after.substr(0, c.answerShown.size()), c.answerShown);
      // Nothing is echoed for no: the next progress line follows at once.
      if (!c.aborted) {
        EXPECT_EQ(after.substr(0, 1), "\r");
      }
    }
  }
}

}  // namespace
}  // namespace qz::test
