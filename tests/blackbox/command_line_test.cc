// The command line as a user meets it: exit codes, messages and usage text.
#include <gtest/gtest.h>

#include "harness/installation.h"

namespace qz::test {
namespace {

constexpr char kUsageFirstLine[] = "Usage is: QZCLS [options] [path[\\*.ext]] [*.ext]";

TEST(CommandLine, VersionAnywhereEndsWith100BeforeTheBanner) {
  Sandbox box;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-bogus", "--version"}, {"-q", "nothere", "--version"}}) {
    const RunResult r = RunQzcls(args, {});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, "7.6.0.59\n");
    EXPECT_EQ(r.err, "");
  }
  // In another letter case the option parser sees an unknown option.
  const RunResult r = RunQzcls({"--Version"}, {});
  EXPECT_EQ(r.exitCode, 203);
  EXPECT_EQ(r.err, "unknown option: '--Version'\r\n");
}

TEST(CommandLine, HelpEndsWith100AndDoubledLetterAddsTheDebugBlock) {
  Sandbox box;
  const RunResult help = RunQzcls({"-h"}, {});
  EXPECT_EQ(help.exitCode, 100);
  const std::string text = AfterBanner(help.out);
  EXPECT_EQ(text.rfind(kUsageFirstLine, 0), 0u) << text.substr(0, 200);
  const RunResult debug = RunQzcls({"/??"}, {});
  EXPECT_EQ(debug.exitCode, 100);
  EXPECT_GT(debug.out.size(), help.out.size());
  EXPECT_EQ(RunQzcls({"-hH"}, {}).out, help.out);  // the doubled letter is compared exactly
}

TEST(CommandLine, UnknownOptionWritesMessageThenUsageAndEndsWith203) {
  Sandbox box;
  const RunResult r = RunQzcls({"-s", "-nomemory", "nothere"}, {});
  EXPECT_EQ(r.exitCode, 203);
  EXPECT_EQ(r.err, "unknown option: '-nomemory'\r\n");
  EXPECT_EQ(AfterBanner(r.out).rfind(kUsageFirstLine, 0), 0u);

  RunOptions german;
  german.env["LANG"] = "de_DE.UTF-8";
  EXPECT_EQ(RunQzcls({"-x", "-k"}, german).err, " Unbekannter Parameter: '-k'\r\n");
  // -lang affects the messages of the arguments after it.
  EXPECT_EQ(RunQzcls({"-lang=en", "-k"}, german).err, "unknown option: '-k'\r\n");
}

TEST(CommandLine, ResponseFileErrorsEndWith201And202) {
  Sandbox box;
  RunResult r = RunQzcls({"@missing.rsp"}, {});
  EXPECT_EQ(r.exitCode, 201);
  EXPECT_EQ(AfterBanner(r.out), " ERROR: cannot open the response file 'missing.rsp'\r\n");

  box.MakeDir("adir");
  EXPECT_EQ(RunQzcls({"@adir"}, {}).exitCode, 201);

  box.Write("outer.rsp", "-s\n  @inner.rsp  # the inner file does not exist\n");
  r = RunQzcls({"@outer.rsp"}, {});
  EXPECT_EQ(r.exitCode, 202);
  EXPECT_EQ(AfterBanner(r.out),
            " ERROR: invalid option in response file 'outer.rsp'\r\n"
            " parameter: '@inner.rsp'\r\n"
            " recursive processing of response files is not possible\r\n");
}

TEST(CommandLine, UnreadableResponseFileEndsWith201) {
  Installation install;
  install.box.Write("closed.rsp", "-s\n");
  std::filesystem::permissions(install.box / "closed.rsp", std::filesystem::perms::none);
  RunOptions unprivileged;
  unprivileged.asUnprivileged = true;
  const RunResult r = install.Run({"@closed.rsp"}, unprivileged);
  EXPECT_EQ(r.exitCode, 201);
  EXPECT_EQ(AfterBanner(r.out), " ERROR: cannot open the response file 'closed.rsp'\r\n");
}

TEST(CommandLine, ResponseFileLinesAreArguments) {
  Sandbox box;
  box.MakeDir("d/sub");
  // A long line is read in pieces of 299 characters: the rest is its own argument.
  box.Write("args.rsp", "# settings\n\n   -r2   # directory lines\n" + std::string(299, 'p') + "-s\nd\n");
  const RunResult r = RunQzcls({"@args.rsp"}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "invalid path " + std::string(299, 'p') + "\r\n\n");
  const std::string d = (box / "d").string();
  EXPECT_EQ(MaskScanTime(AfterStartup(r.out)),
            "checking drive/path (list): " + d + "\n" + d + "/\n" + d + "/sub/\n\n" + CleanSummary(2, 0));
}

TEST(CommandLine, AResponseFileIsReadLikeTheCommandLine) {
  Sandbox box;
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  box.MakeDir("vault");
  const std::string infected = box.Write("infected.com", eicar).string();
  // -qua-move takes its directory from the next line, as from the next argument.
  box.Write("move.rsp", "-qua-move\n" + (box / "vault").string() + "\n" + infected + "\n");
  RunResult r = RunQzcls({"@move.rsp"}, {});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("File has been moved to quarantine."), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(infected));
  EXPECT_FALSE(std::filesystem::is_empty(box / "vault"));

  // A value missing at the end of the file, and options run together on a
  // line, are refused whole; a name with blanks is a value of its own.
  const struct {
    std::string lines, refused;
  } refusals[] = {
      {"-s\n-qua-move\n", "-qua-move"},
      {"-s -z\n", "-s -z"},
      {"-r2\t-s\n", "-r2\t-s"},
      {"-lang=de -s\n", "-lang=de -s"},
  };
  for (const auto& c : refusals) {
    box.Write("bad.rsp", c.lines);
    r = RunQzcls({"@bad.rsp", "."}, {});
    EXPECT_EQ(r.exitCode, 203) << c.lines;
    EXPECT_EQ(r.err.rfind("unknown option: '" + c.refused + "'\r\n", 0), 0u) << r.err;
  }
  box.MakeDir("tmp dir");
  box.Write("named.rsp",
            "-rfmy report.log\n-tmp" + (box / "tmp dir").string() + "\n" + (box / "vault").string() + "\n");
  r = RunQzcls({"@named.rsp", "-r4"}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(box / "my report.log"));
  EXPECT_NE(r.out.find("tmp=\"" + (box / "tmp dir").string() + "/\"\r\n"), std::string::npos) << r.out;
}

TEST(CommandLine, ResponseFilesNameFilesWhateverTheBytesOfTheirNames) {
  Sandbox box;
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  const std::string utf8 = (box / "gr\xc3\xbc\xc3\x9f \xe2\x82\xac.com").string();
  const std::string raw = (box / "raw\xff\xfe.com").string();
  box.Write("gr\xc3\xbc\xc3\x9f \xe2\x82\xac.com", eicar);
  box.Write("raw\xff\xfe.com", eicar);
  box.Write("names.rsp", utf8 + "\r\n" + raw + std::string("\0 ignored after the NUL\n", 25));
  const RunResult r = RunQzcls({"@names.rsp"}, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  const std::string tail = " <<< Contains detection pattern of the Eicar-Test-Signature virus\n";
  EXPECT_NE(r.out.find("ALERT: [Eicar-Test-Signature] " + utf8 + tail), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ALERT: [Eicar-Test-Signature] " + (box / "raw\\xFF\\xFE.com").string() + tail),
            std::string::npos);
  EXPECT_NE(r.out.find("       files:        2\n      alerts:        2\n"), std::string::npos);
}

TEST(CommandLine, InvalidPathIsReportedAndTheRunGoesOn) {
  Sandbox box;
  box.Write("f.txt", "x");
  RunResult r = RunQzcls({"nothere", "f.txt", "-r2"}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "invalid path nothere\r\n\n");
  // Only a file was named: it is scanned, and no directory is walked.
  EXPECT_EQ(MaskScanTime(AfterStartup(r.out)), Spinner('-', (box / "f.txt").string()) + CleanSummary(0, 1));

  r = RunQzcls({"-q", "nothere", "f.txt"}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  // Arguments far beyond any buffer: a path is simply not found, an option is
  // refused; a line that names a path is written whole, however long.
  for (size_t length : {1500, 5000}) {
    r = RunQzcls({std::string(length, 'x'), "f.txt"}, {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "invalid path " + std::string(length, 'x') + "\r\n\n");
  }
  EXPECT_EQ(RunQzcls({"-rf" + std::string(400, 'r')}, {}).exitCode, 203);
}

TEST(CommandLine, WhenNoPathArgumentExistsNothingIsScannedAndTheRunEndsWith204) {
  Sandbox box;
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  box.Write("infected.com", eicar);
  box.Write("paths.rsp", "/srv/typo2\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-del", "/srv/typo"},
                                               std::vector<std::string>{"-del", "/srv/typo", "@paths.rsp"}}) {
    const RunResult r = RunQzcls(args, {});
    EXPECT_EQ(r.exitCode, 204);
    EXPECT_EQ(r.err.find("invalid path /srv/typo\r\n\n"), 0u) << r.err;
    EXPECT_EQ(r.out.find("checking drive/path"), std::string::npos) << r.out;
    EXPECT_EQ(box.Read("infected.com"), eicar);
  }
  // A mask names no path: the current directory is walked.
  const RunResult masked = RunQzcls({"*.com"}, {});
  EXPECT_EQ(masked.exitCode, 1);
  EXPECT_NE(masked.out.find("checking drive/path (cwd): "), std::string::npos);
}

TEST(CommandLine, NoArgumentsWalkTheCurrentDirectory) {
  Sandbox box;
  box.MakeDir("sub");
  const RunResult r = RunQzcls({"-r2", "-s"}, {});
  EXPECT_EQ(r.exitCode, 0);
  const std::string d = box.dir().string();
  EXPECT_EQ(MaskScanTime(AfterStartup(r.out)),
            "checking drive/path (cwd): " + d + "\n" + d + "/\n" + d + "/sub/\n\n" + CleanSummary(2, 0));
}

TEST(CommandLine, EveryPathNamedIsScannedInTheOrderGivenHoweverMany) {
  Sandbox box;
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  // Directories on the command line, files in a response file, both well
  // beyond 79: the last of each kind is scanned too.
  constexpr int kMany = 100;
  std::vector<std::string> args;
  std::string files;
  for (int i = 0; i < kMany; ++i) {
    args.push_back(box.MakeDir("d" + std::to_string(i)).string());
    files += box.Write("f" + std::to_string(i) + ".com", i == kMany - 1 ? eicar : "clean").string() + "\n";
  }
  box.Write("d" + std::to_string(kMany - 1) + "/last.com", eicar);
  box.Write("files.rsp", files);
  args.push_back("@files.rsp");
  const RunResult r = RunQzcls(args, {});
  EXPECT_EQ(r.exitCode, 1);
  const std::string out = AfterBanner(r.out);
  size_t at = 0;
  for (int i = 0; i < kMany; ++i) {
    at = out.find("checking drive/path (list): " + (box / ("d" + std::to_string(i))).string() + "\n", at);
    ASSERT_NE(at, std::string::npos) << "directory " << i << " missing or out of order";
  }
  EXPECT_NE(out.find("ALERT: [Eicar-Test-Signature] " + (box / "f99.com").string() + " <<< "), std::string::npos);
  EXPECT_NE(out.find("ALERT: [Eicar-Test-Signature] " + (box / "d99/last.com").string() + " <<< "),
            std::string::npos);
  EXPECT_NE(out.find("       files:      101\n      alerts:        2\n"), std::string::npos) << out;
}

TEST(CommandLine, QuietModeFromTheCommandLineOrAResponseFile) {
  Sandbox box;
  EXPECT_EQ(RunQzcls({"nothere", "/QUIET"}, {}).out, "");
  box.Write("q.rsp", "-q\n");
  // Inside a response file quiet mode starts when the line is read: the banner is out.
  const RunResult r = RunQzcls({"@q.rsp"}, {});
  EXPECT_EQ(AfterBanner(r.out), "");
}

TEST(CommandLine, ReportLevelFourShowsTheStartupPathsEvenWhenQuiet) {
  Sandbox box;
  RunOptions options;
  options.env["TMP"] = "/var/tmp";
  const RunResult r = RunQzcls({"-q", "-r4", "-xhome"}, options);
  EXPECT_EQ(r.out, "program=\"" + QzclsPath().string() + "\"\r\nhome=\"home/\"\r\ntmp=\"/var/tmp/\"\r\n");
}

}  // namespace
}  // namespace qz::test
