// qzvdf with published signature databases, and qzcls scanning with what it
// made: the account on standard error, --strict, the categories of the
// published names, and the signatures that ask for a member's containers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"
#include "fixtures/container_fixtures.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

const std::string kVirus = "bytes of a published virus";
const std::string kTool = "bytes of a tool that may be unwanted";

void WriteDatabases(Sandbox* box) {
  box->Write("db/local.ndb",
             "Win.Trojan.Agent-123456:0:*:" + HexOf(kVirus) + "\n" + "Win.Trojan.Broken-1:0:*:not hex\n");
  box->Write("db/local.ndu", "PUA.Win.Tool.Netcat-1:0:*:" + HexOf(kTool) + "\n");
  box->Write("db/local.cbc", "bytecode");
}

RunResult Compile(const Installation& install, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-o", (install.bin / "norquel.vdf").string(), "--clamav",
                                   (install.box / "db").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return Run(BuildDir() / "qzvdf", args, {});
}

TEST(PublishedDatabases, QzvdfAccountsOnStandardErrorAndStrictRefusesUnreadableLines) {
  Installation install(true, false);
  WriteDatabases(&install.box);
  const std::string ndb = (install.box / "db" / "local.ndb").string();

  const RunResult strict = Compile(install, {"--strict"});
  EXPECT_EQ(strict.exitCode, 1);
  const std::string tallies =
      "qzvdf: cbc: 0 compiled, 1 skipped (1 bytecode)\n"
      "qzvdf: ndb: 1 compiled, 1 skipped (1 unreadable)\n"
      "qzvdf: ndu: 1 compiled\n";
  EXPECT_EQ(strict.err, tallies + ndb + ":2: bad hex pattern: not a hexadecimal byte (at character 1)\n");
  EXPECT_FALSE(fs::exists(install.bin / "norquel.vdf"));

  const RunResult r = Compile(install, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "qzvdf: " + ndb + ":2: bad hex pattern: not a hexadecimal byte (at character 1) (skipped)\n" + tallies +
          "qzvdf: body patterns: 2 by a literal factor, 0 as literals, 0 whole without a usable factor (0 bytes "
          "of matcher database)\n");
  EXPECT_TRUE(fs::exists(install.bin / "norquel.vdf"));
}

TEST(PublishedDatabases, PublishedNamesAreVirusesAndUnwantedToolsFollowTheirCategory) {
  Installation install(true, false);
  WriteDatabases(&install.box);
  ASSERT_EQ(Compile(install, {}).exitCode, 0);
  const std::string virus = install.box.Write("virus.bin", "xx" + kVirus).string();
  const std::string tool = install.box.Write("tool.bin", "xx" + kTool).string();

  RunResult r = install.Run({virus});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ALERT: [Win.Trojan.Agent-123456] " + virus +
                       " <<< Contains detection pattern of the Win.Trojan.Agent-123456 virus\n"),
            std::string::npos)
      << r.out;
  // Applications of dubious origin are not shown by default.
  EXPECT_EQ(install.Run({tool}).exitCode, 0);
  r = install.Run({"-with-appl", tool});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ALERT: [PUA.Win.Tool.Netcat-1] " + tool +
                       " <<< Contains detection pattern of the application PUA.Win.Tool.Netcat-1\n"),
            std::string::npos)
      << r.out;
}

// Names alike in the first 31 bytes, which is all the detection line shows:
// at report level 4 the line beneath it names each whole.
TEST(PublishedDatabases, LongNamesAreShownWholeAtReportLevelFour) {
  Installation install(true, false);
  const std::string first = "Html.Exploit.CVE_2016_7196-5032780-1", second = "Html.Exploit.CVE_2016_7196-5032780-2";
  install.box.Write("db/long.ndb", first + ":0:*:" + HexOf("first long name") + "\n" + second +
                                       ":0:*:" + HexOf("second long name") + "\n");
  ASSERT_EQ(Compile(install, {}).exitCode, 0);
  const std::string a = install.box.Write("a.bin", "xx first long name").string();
  const std::string b = install.box.Write("b.bin", "xx second long name").string();
  const std::string cut = first.substr(0, 31);
  for (const bool verbose : {false, true}) {
    std::vector<std::string> args = {a, b};
    if (verbose) args.insert(args.begin(), "-r4");
    const RunResult r = install.Run(args);
    EXPECT_EQ(r.exitCode, 1);
    for (const auto& [file, name] : {std::pair{a, first}, std::pair{b, second}}) {
      const std::string alert = "ALERT: [" + cut + "] " + file + " <<< ";
      const size_t at = r.out.find(alert);
      ASSERT_NE(at, std::string::npos) << r.out;
      const std::string whole = " INFO: detection name " + name + "\n";
      EXPECT_EQ(r.out.compare(r.out.find('\n', at) + 1, whole.size(), whole) == 0, verbose) << r.out;
    }
  }
}

// Signatures that ask for the containers of what they find: the walk of
// -z tells the engine the kinds of the archives a member lies in.
TEST(PublishedDatabases, ContainerSignaturesFindOnlyMembersOfTheirContainers) {
  Installation install(true, false);
  const std::string bytes = "the payload that both signatures look for";
  install.box.Write(
      "db/local.ldb",
      "Email.Trojan.InMail-1;Engine:81-255,Container:CL_TYPE_MAIL,Target:0;0;" + HexOf(bytes) + "\n" +
          "Email.Trojan.ZipInMail-1;Engine:81-255,Intermediates:CL_TYPE_MAIL>CL_TYPE_ZIP,Target:0;0;" +
          HexOf(bytes) + "\n");
  ASSERT_EQ(Compile(install, {}).exitCode, 0);
  const std::string loose = install.box.Write("t/loose.bin", bytes).string();
  const std::string zip = WriteArchive("zip", "", {{"inner.bin", bytes}});
  const std::string zipped = install.box.Write("t/loose.zip", zip).string();
  const std::string mail =
      install.box
          .Write("t/in.eml", MailMessage("both", {{"text/plain", "", "", "See the attachments.\n"},
                                                  {"application/octet-stream", "direct.bin", "base64", bytes},
                                                  {"application/zip", "packed.zip", "base64", zip}}))
          .string();
  RunOptions options;
  options.env["TEMP"] = install.box.MakeDir("tmp").string() + "/";
  const RunResult r = install.Run({"-z", loose, zipped, mail}, options);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(r.out.find(loose + " <<<"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(zipped + " -->"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ALERT: [Email.Trojan.InMail-1] " + mail + " --> direct.bin <<< "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ALERT: [Email.Trojan.ZipInMail-1] " + mail + " --> inner.bin <<< "), std::string::npos)
      << r.out;
  // The workers that walk the members ahead judge them in the same
  // containers (with files enough around them that the workers run).
  for (int i = 0; i < 60; ++i) install.box.Write("t/f" + std::to_string(i) + ".txt", "clean");
  const std::string tree = (install.box / "t").string();
  options.env["QZCLS_SCAN_WORKERS"] = "1";
  const RunResult one = install.Run({"-z", "-s", "-allfiles", tree}, options);
  EXPECT_NE(one.out.find("ALERT: [Email.Trojan.ZipInMail-1] " + mail + " --> inner.bin <<< "), std::string::npos)
      << one.out;
  options.env["QZCLS_SCAN_WORKERS"] = "16";
  const RunResult ahead = install.Run({"-z", "-s", "-allfiles", tree}, options);
  EXPECT_EQ(ahead.exitCode, one.exitCode);
  EXPECT_EQ(ahead.out.substr(0, ahead.out.find("scan time")), one.out.substr(0, one.out.find("scan time")));
}

}  // namespace
}  // namespace qz::test
