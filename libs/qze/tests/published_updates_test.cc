// Published containers as they are kept current: their signatures (the
// header's and the detached signature files), the containers an updater
// writes (.cld), the cdiffs that bring a container forward, and the choice
// of the newest version of each database.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <functional>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compiler/cdiff.h"
#include "compiler/compile.h"
#include "compiler/database_versions.h"
#include "engine_fixture.h"
#include "fixtures/bytes.h"
#include "fixtures/certificates.h"
#include "fixtures/scratch_dir.h"
#include "outside_set.h"
#include "platform/file_io.h"
#include "published_fixtures.h"

namespace {

namespace fs = std::filesystem;
using qz::ScratchDir;
using qz::WriteBytes;
using qz::test::ContainerOf;
using qz::test::kOutside;
using qz::test::TarOf;
using qze::compiler::ContainerMember;

using qz::test::IssuerOfTestSignatures;
using qz::test::kTestFiles;
using qz::test::ReadAll;

using qz::test::Compiled;

// The output goes to set.vdf in the scratch directory, the same path that FindingIn and
// CompiledVersion load. A test that compiles twice in one directory therefore has to remove the
// file before it can conclude anything from its absence.
Compiled Compile(const ScratchDir& dir, const std::vector<fs::path>& paths,
                 const qze::compiler::TrustSettings& trust) {
  return qz::test::CompilePublished(dir.path() / "set.vdf", paths, trust);
}

// The publisher's key is replaced by the test key and the other settings keep their defaults.
// Tests on the published containers start from a default TrustSettings instead, whose key those
// containers verify against.
qze::compiler::TrustSettings TestKey() {
  qze::compiler::TrustSettings trust;
  trust.key = qz::test::Publisher().Key();
  return trust;
}

// A substring match on any line, so callers can leave out the scratch directory's path, which
// differs from run to run. No lines means false.
bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// Comparing through a map ignores the order of the members. Of two members with one name the later
// wins, so a duplicate would not show up in these comparisons.
std::map<std::string, std::string> ByName(const std::vector<ContainerMember>& members) {
  std::map<std::string, std::string> out;
  for (const ContainerMember& m : members) out[m.name] = m.content;
  return out;
}

// The compiled set's version is read back through a fresh engine, from the top byte of
// dwVdfVersion: 0x06000000 gives 6. One byte holds no more than 255, so the tests keep to small
// versions. It has to be EXPECT here, since ASSERT cannot be used in a function that returns a
// value.
uint32_t CompiledVersion(const ScratchDir& dir) {
  qz::test::Engine engine;
  qze::EngineInitRequest answer{};
  EXPECT_EQ(engine.Init({dir.File("set.vdf")}, nullptr, &answer), 0);
  return answer.dwVdfVersion >> 24;
}

// --- Scripts, as sigtool --run-cdiff runs them ---------------------------

TEST(CdiffScript, EditsMembersAsTheUpdaterDoes) {
  struct Case {
    const char* name;
    std::vector<ContainerMember> before;
    std::string script;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      // Line numbers are those of the member as opened; ADD appends.
      {"edits",
       {{"a", "l1\nl2\nl3\nl4\n"}},
       "OPEN a\nDEL 1 l1\nXCHG 2 l2 L2\nADD l5\nCLOSE\n",
       {{"a", "L2\nl3\nl4\nl5\n"}}},
      // A last line without its line end runs on into what is added.
      {"no-line-end",
       {{"b", "l1\nl2\nl3"}},
       "OPEN b\nADD l5\nCLOSE\nOPEN c\nADD new\nCLOSE\n",
       {{"b", "l1\nl2\nl3l5\n"}, {"c", "new\n"}}},
      {"move",
       {{"b", "l1\nl2\nl3l5\n"}, {"c", "new\n"}},
       "MOVE b c 1 l1 2 l2\n",
       {{"b", "l3l5\n"}, {"c", "new\nl1\nl2\n"}}},
      {"unlink", {{"a", "x\n"}, {"b", "y\n"}}, "UNLINK a\n", {{"b", "y\n"}}},
  };
  for (const Case& c : cases) {
    std::vector<ContainerMember> members = c.before;
    // An empty string means success; anything else is the message of the refusal. The script edits
    // the vector it is given, hence the copy of the constant case.
    EXPECT_EQ(qze::compiler::RunCdiffScript(c.script, &members), "") << c.name;
    EXPECT_EQ(ByName(members), c.after) << c.name;
  }
}

TEST(CdiffScript, AScriptThatDoesNotFitIsRefusedAndChangesNothing) {
  const std::vector<ContainerMember> before = {{"a", "l1\nl2\n"}, {"b", "x\n"}};
  const std::pair<const char*, const char*> cases[] = {
      {"OPEN a\nDEL 1 other\nCLOSE\n", "line 2: DEL line 1 of a does not begin as the script says"},
      {"OPEN a\nXCHG 3 l3 new\nCLOSE\n", "line 2: XCHG names no line of a"},
      {"OPEN a\nDEL 1 l1\nXCHG 1 l1 z\nCLOSE\n", "line 3: line 1 is changed twice"},
      {"OPEN ../a\nCLOSE\n", "line 1: OPEN names no plain file"},
      {"OPEN a/b\n", "line 1: OPEN names no plain file"},
      {"OPEN a\nOPEN b\n", "line 2: OPEN while a is open"},
      {"ADD x\n", "line 1: ADD with no file open"},
      {"OPEN a\nADD x\n", "the script ends with a open"},
      {"OPEN a\nMOVE a b 1 l1 1 l1\n", "line 2: MOVE while a is open"},
      {"MOVE a b 2 l2 3 l3\n", "line 1: MOVE names lines of a that are not there"},
      {"UNLINK c\n", "line 1: UNLINK names no file of the database"},
      {"OPEN b\nADD x\nCLOSE\nRUN x\n", "line 4: unknown command \"RUN\""},
  };
  for (const auto& [script, message] : cases) {
    std::vector<ContainerMember> members = before;
    EXPECT_EQ(qze::compiler::RunCdiffScript(script, &members), message) << script;
    EXPECT_EQ(ByName(members), ByName(before)) << script;
  }
  std::vector<ContainerMember> members = before;
  // The last argument limits the size of all members together. They start at 6 + 2 = 8 bytes, and
  // the ten digits alone bring that to 18, past 16. The refusal names the ADD, not the CLOSE after
  // it.
  EXPECT_EQ(qze::compiler::RunCdiffScript("OPEN a\nADD 0123456789\nCLOSE\n", &members, 16),
            "line 2: the database grows beyond 16 bytes");
}

// --- Containers of our own making, signed with the test key --------------

const std::string kSample = "a sample that the hash signature finds";

// A hash signature of the form MD5:size:name, with size 38 for kSample. Every container built with
// it matches the same sample, so the name reported by a scan tells which container went into the
// set.
std::string HashLine(const std::string& name) {
  return qz::test::Md5Hex(kSample) + ":" + std::to_string(kSample.size()) + ":" + name + "\n";
}

// Scans kSample with the set compiled last and returns the name found, or "" when nothing matches.
// It needs a set.vdf, so call it after a compile that succeeded.
std::string FindingIn(const ScratchDir& dir) {
  WriteBytes(dir.path() / "sample", kSample);
  qz::test::Engine engine;
  EXPECT_EQ(engine.Init({dir.File("set.vdf")}), 0);
  const qze::EngineRequest r = engine.Scan(dir.File("sample"));
  return r.fFound ? r.szDetection : "";
}

TEST(PublishedVersions, OfSeveralContainersOfADatabaseTheHighestVersionIsCompiled) {
  ScratchDir dir;
  // One flag goes to both the tar and the header around it, so that the two agree on whether the
  // container is signed.
  const auto db = [](const std::string& name, uint32_t version, bool signed_header = true) {
    return ContainerOf(TarOf({{"main.hdb", HashLine(name)}}, signed_header), version, "22 Jun 2021 14-58 -0400", "",
                       signed_header);
  };
  // All of these count as the database "main", whatever follows the name. The version that decides
  // is the header's: main.cvd has no number in its name and wins with 3.
  WriteBytes(dir.path() / "main-1.cvd", db("Win.Test.One-1", 1));
  WriteBytes(dir.path() / "main.cvd", db("Win.Test.Three-1", 3));
  WriteBytes(dir.path() / "main.cld", db("Win.Test.Two-1", 2, false));
  // One whose header cannot be read is named and passed over.
  WriteBytes(dir.path() / "main-4.cvd", "ClamAV-VDB:damaged");
  qze::compiler::TrustSettings trust = TestKey();
  // Without this main.cld, which is unsigned, could be turned down for that reason; here it has to
  // lose by its version alone.
  trust.acceptUnsigned = true;
  const Compiled c = Compile(dir, {dir.path()}, trust);
  // A damaged container beside a readable one is a matter for the report and not an error, so the
  // compile still succeeds.
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  EXPECT_TRUE(Has(c.report, "/main-4.cvd: ")) << ::testing::PrintToString(c.report);
  EXPECT_TRUE(Has(c.report, " (passed over)")) << ::testing::PrintToString(c.report);
  EXPECT_TRUE(Has(c.report,
                  "/main-1.cvd: version 1 passed over for " + (dir.path() / "main.cvd").string() + " (version 3)"))
      << ::testing::PrintToString(c.report);
  EXPECT_TRUE(Has(c.report, "/main.cld: version 2 passed over for")) << ::testing::PrintToString(c.report);
  // The name shows that the winner's content was compiled, and the version below that its header
  // was used.
  EXPECT_EQ(FindingIn(dir), "Win.Test.Three-1");
  EXPECT_EQ(CompiledVersion(dir), 3u);
}

TEST(PublishedVersions, AnUpdatersContainerCompilesOnlyWhenUnsignedContainersAreAccepted) {
  ScratchDir dir;
  // As an updater writes it: "X" for MD5 and signature, an uncompressed tar.
  WriteBytes(dir.path() / "daily.cld", ContainerOf(TarOf({{"daily.hdb", HashLine("Win.Test.Cld-1")}}, false), 9,
                                                   "22 Jun 2021 14-58 -0400", "", false));
  qze::compiler::TrustSettings trust = TestKey();
  // The refused compile comes first, while no set.vdf exists, so that the check for its absence
  // means something. The second compile differs only in acceptUnsigned.
  const Compiled refused = Compile(dir, {dir.path() / "daily.cld"}, trust);
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_NE(refused.errors[0].find("an unsigned container"), std::string::npos) << refused.errors[0];
  EXPECT_FALSE(fs::exists(dir.path() / "set.vdf"));
  trust.acceptUnsigned = true;
  ASSERT_EQ(Compile(dir, {dir.path() / "daily.cld"}, trust).errors, std::vector<std::string>{});
  EXPECT_EQ(FindingIn(dir), "Win.Test.Cld-1");
  EXPECT_EQ(CompiledVersion(dir), 9u);
}

// --- The published test containers ---------------------------------------

// A self-signed certificate of a key of its own: one that issued nothing here.
std::string StrangerCertificate(const ScratchDir& dir) {
  const std::string path = (dir.path() / "stranger.pem").string();
  qz::test::WriteSelfSignedCertificate(path);
  return path;
}

// copy_file without options throws when the target exists, so this serves for a first copy into a
// directory. Putting a file back over a changed one needs overwrite_existing.
void CopyTestFile(const std::string& name, const ScratchDir& dir) {
  fs::copy_file(kTestFiles / name, dir.path() / name);
}

TEST(OutsideDatabases, AContainerIsCompiledOnlyWhenItsSignaturesVerify) {
  REQUIRE_OUTSIDE_SET();
  const std::string original = ReadAll(kTestFiles / "test-3.cvd");
  // The content changed, its MD5 recomputed, the signature kept.
  std::vector<ContainerMember> members;
  qze::compiler::ContainerHeader header;
  ASSERT_EQ(qze::compiler::ReadContainer(qz::test::BytesOf(original), &header, &members), "");
  std::vector<std::pair<std::string, std::string>> files;
  for (const ContainerMember& m : members) {
    // One more hash line in test.hdb is the whole change; the other members are packed again as
    // they were read.
    files.emplace_back(m.name, m.name == "test.hdb" ? m.content + HashLine("Win.Test.Planted-1") : m.content);
  }
  const std::string tar = TarOf(files, true);
  // The header is the first 512 bytes and is kept, with the new tar behind it in place of the old
  // content. The 32 hex digits of the MD5 are then exchanged for 32 others, so nothing in the
  // header moves. With the MD5 right again, the signature is all that can give the change away.
  std::string tampered = original.substr(0, 512) + tar;
  tampered.replace(tampered.find(header.md5), 32, qz::test::Md5Hex(tar));
  const qze::compiler::TrustSettings published;
  struct Case {
    const char* name;
    std::string bytes;
    qze::compiler::TrustSettings trust;
    const char* message;  // "" when it compiles
  };
  // Each refused case fails at one particular check. The cut container is reported for its MD5, as
  // its header is intact but 100 bytes of content are gone; the wrong key is tried on unchanged
  // bytes.
  const Case cases[] = {
      {"unchanged", original, published, ""},
      {"tampered", tampered, published, "the digital signature does not match the publisher's key"},
      {"cut", original.substr(0, original.size() - 100), published, "MD5 does not match"},
      {"wrong-key", original, TestKey(), "the digital signature does not match the publisher's key"},
  };
  for (const Case& c : cases) {
    // A new directory per case, so that the set compiled from the unchanged container cannot be
    // taken for the output of a refused one.
    ScratchDir dir;
    WriteBytes(dir.path() / "test.cvd", c.bytes);
    const Compiled compiled = Compile(dir, {dir.path() / "test.cvd"}, c.trust);
    if (*c.message == '\0') {
      EXPECT_EQ(compiled.errors, std::vector<std::string>{}) << c.name;
      EXPECT_EQ(CompiledVersion(dir), 3u);
      continue;
    }
    ASSERT_EQ(compiled.errors.size(), 1u) << c.name;
    EXPECT_NE(compiled.errors[0].find(c.message), std::string::npos) << c.name << ": " << compiled.errors[0];
    EXPECT_FALSE(fs::exists(dir.path() / "set.vdf")) << c.name;
  }
}

TEST(OutsideDatabases, TheSignatureFilesBesideTheContainersVerifyAgainstTheCertificateGiven) {
  REQUIRE_OUTSIDE_SET();
  ScratchDir dir;
  // The third container: the first two hold no signature the engine matches.
  CopyTestFile("test-3.cvd", dir);
  // The signature file is never passed to Compile. It is found beside the container by its name,
  // the container's with ".sign" added, so both copies must keep their names.
  CopyTestFile("test-3.cvd.sign", dir);
  qze::compiler::TrustSettings trust;
  trust.certificates = IssuerOfTestSignatures(dir.path());
  const Compiled good = Compile(dir, {dir.path() / "test-3.cvd"}, trust);
  EXPECT_EQ(good.errors, std::vector<std::string>{});
  EXPECT_TRUE(Has(good.report, "MD5 and digital signature verified, signature file verified"))
      << ::testing::PrintToString(good.report);

  // A byte of the header that neither MD5 nor header signature covers.
  std::string changed = ReadAll(dir.path() / "test-3.cvd");
  // One letter for another keeps the header's length and the place of every other field, so the
  // container still reads normally.
  changed[changed.find("raynman")] = 'R';
  WriteBytes(dir.path() / "test-3.cvd", changed);
  const Compiled tampered = Compile(dir, {dir.path() / "test-3.cvd"}, trust);
  // Only the errors are examined from here on: the first compile has already written set.vdf to
  // this directory, so finding it would say nothing about this one.
  ASSERT_EQ(tampered.errors.size(), 1u);
  EXPECT_NE(tampered.errors[0].find("its signature file: the signature does not verify"), std::string::npos)
      << tampered.errors[0];

  // The unchanged container goes back first, leaving the certificate as the one thing that is
  // wrong.
  fs::copy_file(kTestFiles / "test-3.cvd", dir.path() / "test-3.cvd", fs::copy_options::overwrite_existing);
  trust.certificates = StrangerCertificate(dir);
  const Compiled stranger = Compile(dir, {dir.path() / "test-3.cvd"}, trust);
  ASSERT_EQ(stranger.errors.size(), 1u);
  EXPECT_NE(stranger.errors[0].find("its signature file: the signature does not verify"), std::string::npos)
      << stranger.errors[0];
}

TEST(OutsideDatabases, ASignatureFileLineCountsOnlyForTheLevelsItNames) {
  REQUIRE_OUTSIDE_SET();
  ScratchDir dir;
  CopyTestFile("test-3.cvd", dir);
  qze::compiler::TrustSettings trust;
  trust.certificates = IssuerOfTestSignatures(dir.path());
  // The published line is "230::pkcs7-pem:...": for level 230 and later.
  const std::string sign = ReadAll(kTestFiles / "test-3.cvd.sign");
  // The published line is cut at the second colon of "230::pkcs7-pem:", so a case supplies the
  // text before it: "230:" rebuilds the line as published, and "100:300" makes
  // "100:300:pkcs7-pem:". When no line precedes this one, rfind returns npos, and adding 1 wraps
  // to 0, the start of the file.
  const size_t levels_end = sign.find(":pkcs7-pem:");
  const size_t line_start = sign.rfind('\n', levels_end) + 1;
  const std::string signature = sign.substr(levels_end);
  // A line for level 999 and later. It does not cover level 230, so it must be passed over without
  // spoiling the line that follows.
  const std::string other_line = "999::pkcs7-pem:bm90IGZvciB1cw==\n";
  // Levels are a first and a last, both included, and an empty last means any later level. The
  // check is made for level 230: 100 to 300 covers it, 100 to 229 stops one short, and 231 begins
  // one too late.
  const struct {
    std::string levels;
    std::string extra;  // a line before it
    const char* message;
  } cases[] = {
      {"230:", "", ""},
      {"100:300", "", ""},
      {"230:", other_line, ""},
      {"231:", "", "no signature for level 230 (one for levels 231 to any)"},
      {"100:229", "", "no signature for level 230 (one for levels 100 to 229)"},
      {"x:", "", "a line that is not a signature"},
      // Padding alone where a signature would be: that line fails, the next verifies.
      {"230:", "230::pkcs7-pem:====\n", ""},
  };
  for (const auto& c : cases) {
    // Whatever stands before the published line is kept, and the signature itself is the same in
    // all cases; what varies is the levels and the line put in front.
    WriteBytes(dir.path() / "test-3.cvd.sign", sign.substr(0, line_start) + c.extra + c.levels + signature);
    const Compiled compiled = Compile(dir, {dir.path() / "test-3.cvd"}, trust);
    if (*c.message == '\0') {
      EXPECT_EQ(compiled.errors, std::vector<std::string>{}) << c.levels;
      continue;
    }
    ASSERT_EQ(compiled.errors.size(), 1u) << c.levels;
    EXPECT_NE(compiled.errors[0].find(c.message), std::string::npos) << c.levels << ": " << compiled.errors[0];
  }
}

TEST(OutsideDatabases, TheCdiffsBringTheFirstContainerToTheSixthExactly) {
  REQUIRE_OUTSIDE_SET();
  // ASSERT needs a function returning void, which this lambda is. A failure leaves the lambda but
  // not the test around it.
  const auto read = [](const std::string& name, qze::compiler::ContainerHeader* header,
                       std::vector<ContainerMember>* members) {
    ASSERT_EQ(qze::compiler::ReadContainer(qz::test::BytesOf(ReadAll(kTestFiles / name)), header, members), "");
  };
  qze::compiler::ContainerHeader header, sixth_header;
  std::vector<ContainerMember> members, sixth;
  read("test-1.cvd", &header, &members);
  read("test-6.cvd", &sixth_header, &sixth);
  // The cdiffs must be applied in order, since each one fits only the version just before its own.
  // The header and members carry over from one round to the next, beginning with version 1.
  for (int v = 2; v <= 6; ++v) {
    qze::compiler::Cdiff cdiff;
    ASSERT_EQ(qze::compiler::ReadCdiff(
                  qz::test::BytesOf(ReadAll(kTestFiles / ("test-" + std::to_string(v) + ".cdiff"))), &cdiff),
              "");
    EXPECT_EQ(cdiff.version, static_cast<uint32_t>(v));
    if (v == 3) {
      // A cdiff for another base is refused, and leaves the content alone.
      qze::compiler::Cdiff skip = cdiff;
      // At this point the header stands at version 2, so a cdiff claiming version 4 skips one. The
      // real cdiff is applied to the same header and members right afterwards, which would fail if
      // the refusal had altered them.
      skip.version = 4;
      EXPECT_EQ(qze::compiler::ApplyCdiff(skip, &header, &members),
                "the cdiff makes version 4, not the one after version 2");
    }
    ASSERT_EQ(qze::compiler::ApplyCdiff(cdiff, &header, &members), "") << v;
    EXPECT_EQ(header.version, static_cast<uint32_t>(v));
  }
  // What sigtool --run-cdiff makes of the same files.
  EXPECT_EQ(ByName(members), ByName(sixth));
  // Applying a cdiff updates the header along with the members, so its build time and signature
  // count have to arrive at those of the sixth container too.
  EXPECT_EQ(header.buildTime, sixth_header.buildTime);
  EXPECT_EQ(header.signatures, sixth_header.signatures);
}

// The cdiff `name` of the test files with its script replaced by what
// `edit` makes of it (its own signature kept).
std::string EditedCdiff(const std::string& name, const std::function<void(std::string*)>& edit) {
  qze::compiler::Cdiff cdiff;
  EXPECT_EQ(qze::compiler::ReadCdiff(qz::test::BytesOf(ReadAll(kTestFiles / name)), &cdiff), "");
  edit(&cdiff.script);
  // The length field is that of the edited script before compression. It is computed anew so that
  // the cdiff still reads correctly and gets as far as the checks on its content.
  return "ClamAV-Diff:" + std::to_string(cdiff.version) + ":" + std::to_string(cdiff.script.size()) + ":" +
         qz::test::GzipOf(cdiff.script) + ":" + cdiff.dsig;
}

void Replace(std::string* text, const std::string& from, const std::string& to) {
  const size_t at = text->find(from);
  // If the text were not there, the edit would do nothing and its case would test an unchanged
  // cdiff. Only the first occurrence is replaced.
  ASSERT_NE(at, std::string::npos) << from;
  text->replace(at, from.size(), to);
}

TEST(OutsideDatabases, WithoutACertificateACdiffIsTakenWhenTheContentListOfWhatItMakesVerifies) {
  REQUIRE_OUTSIDE_SET();
  ScratchDir dir;
  CopyTestFile("test-1.cvd", dir);
  for (int v = 2; v <= 6; ++v) CopyTestFile("test-" + std::to_string(v) + ".cdiff", dir);
  // Default settings name no certificate, and no signature files are copied here, so the cdiffs
  // are judged by the signed content list of the database they produce.
  const Compiled good = Compile(dir, {dir.path()}, {});
  ASSERT_EQ(good.errors, std::vector<std::string>{});
  EXPECT_TRUE(Has(good.report, "test-6.cdiff: applied, version 6, content list signature verified"))
      << ::testing::PrintToString(good.report);
  EXPECT_EQ(CompiledVersion(dir), 6u);

  // The first edit changes a listed file but not the list, the second damages the list's own
  // signature, and both are refused. The third adds a file that the list does not mention: the
  // listed content still verifies, so the cdiff is taken and the extra file is dropped.
  const struct {
    std::function<void(std::string*)> edit;
    const char* message;  // of the refusal, or of the note when it is taken
    bool taken;
  } cases[] = {
      {[](std::string* s) { Replace(s, "Win.Worm.Mydoom-9802011-0", "Win.Worm.Planted-1"); },
       "test-4.cdiff: what it makes does not verify: test.ldb is not as the content list says", false},
      {[](std::string* s) { Replace(s, "DSIG:0yVH9Oajx", "DSIG:0yVH9Oajy"); },
       "test-4.cdiff: what it makes does not verify: the content list's signature does not match the publisher's "
       "key",
       false},
      {[](std::string* s) { *s += "OPEN planted.ndb\nADD Win.Test.Planted-1:0:*:414243444546\nCLOSE\n"; },
       "test-4.cdiff: applied, version 4, content list signature verified, planted.ndb left out (not in the "
       "content "
       "list)",
       true},
  };
  for (const auto& c : cases) {
    // EditedCdiff starts from the test files and not from this directory, so the edits do not pile
    // up from case to case.
    WriteBytes(dir.path() / "test-4.cdiff", EditedCdiff("test-4.cdiff", c.edit));
    // The compile before this one may have left its set, which would defeat the check that a
    // refusal writes none.
    fs::remove(dir.path() / "set.vdf");
    const Compiled compiled = Compile(dir, {dir.path()}, {});
    if (c.taken) {
      EXPECT_EQ(compiled.errors, std::vector<std::string>{});
      EXPECT_TRUE(Has(compiled.report, c.message)) << ::testing::PrintToString(compiled.report);
      continue;
    }
    // There is exactly one error although test-5 and test-6 follow: the cdiffs after a refused one
    // add none of their own.
    ASSERT_EQ(compiled.errors.size(), 1u) << c.message;
    EXPECT_NE(compiled.errors[0].find(c.message), std::string::npos) << compiled.errors[0];
    EXPECT_FALSE(fs::exists(dir.path() / "set.vdf"));
  }
}

TEST(OutsideDatabases, AFolderOfAContainerAndItsCdiffsCompilesTheNewestVersion) {
  REQUIRE_OUTSIDE_SET();
  ScratchDir dir;
  // Every file comes with its signature file, so with a certificate given the cdiffs are verified
  // by those, as the report's wording below shows, and not by the content list.
  for (const char* name : {"test-1.cvd", "test-1.cvd.sign"}) CopyTestFile(name, dir);
  for (int v = 2; v <= 6; ++v) {
    CopyTestFile("test-" + std::to_string(v) + ".cdiff", dir);
    CopyTestFile("test-" + std::to_string(v) + ".cdiff.sign", dir);
  }
  qze::compiler::TrustSettings trust;
  trust.certificates = IssuerOfTestSignatures(dir.path());
  const Compiled c = Compile(dir, {dir.path()}, trust);
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  EXPECT_TRUE(Has(c.report, "test-6.cdiff: applied, version 6, signature file verified"))
      << ::testing::PrintToString(c.report);
  EXPECT_EQ(CompiledVersion(dir), 6u);

  // A cdiff whose signature fails is refused, and with it the compile.
  std::string cdiff = ReadAll(dir.path() / "test-4.cdiff");
  // Flips the lowest bit of the fifth byte from the end, leaving the size as it was. The detached
  // signature covers this byte, so it no longer verifies.
  cdiff[cdiff.size() - 5] ^= 1;
  WriteBytes(dir.path() / "test-4.cdiff", cdiff);
  // The good compile above wrote this file; it has to go before its absence can show that the
  // broken one wrote nothing, not even a set of the versions before 4.
  fs::remove(dir.path() / "set.vdf");
  const Compiled broken = Compile(dir, {dir.path()}, trust);
  ASSERT_EQ(broken.errors.size(), 1u);
  EXPECT_NE(broken.errors[0].find("test-4.cdiff: its signature file"), std::string::npos) << broken.errors[0];
  EXPECT_FALSE(fs::exists(dir.path() / "set.vdf"));
}

}  // namespace
