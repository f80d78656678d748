// The published signature databases: each kind compiled by qzvdf and
// matched by the engine on a fixture and not on its near miss, the
// containers and their refusals, the account of what was skipped, and the
// outside set of databases (../shared/outside/clamav-unit-tests/).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/clamav_database.h"
#include "compiler/compile.h"
#include "engine_fixture.h"
#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "outside_set.h"
#include "published_fixtures.h"
#include "qze/container_types.h"

namespace {

namespace fs = std::filesystem;
using qz::ScratchDir;
using qz::WriteBytes;
using qz::test::ContainerOf;
using qz::test::Engine;
using qz::test::HexOf;
using qz::test::TarOf;

std::string Digest(const std::string& bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr);
  return HexOf(std::string(reinterpret_cast<char*>(out), n));
}

using qz::test::Compiled;

Compiled CompileClamav(const ScratchDir& dir, const std::vector<std::string>& paths, bool strict = false,
                       const std::string& output = "set.vdf") {
  qze::compiler::CompileOptions options;
  for (const auto& p : paths) options.clamav.push_back((dir.path() / p).string());
  options.output = (dir.path() / output).string();
  options.strict = strict;
  options.trust.key = qz::test::Publisher().Key();
  Compiled c;
  options.report = &c.report;
  c.errors = qze::compiler::CompileDefinitions(options);
  return c;
}

// The name the engine reports for `bytes`, or "" when it finds nothing.
std::string Finding(const ScratchDir& dir, const std::string& bytes) {
  WriteBytes(dir.path() / "sample", bytes);
  Engine engine;
  EXPECT_EQ(engine.Init({dir.File("set.vdf")}), 0);
  const qze::EngineRequest r = engine.Scan(dir.File("sample"));
  return r.fFound ? r.szDetection : "";
}

bool Reports(const Compiled& c, const std::string& line) {
  return std::find(c.report.begin(), c.report.end(), line) != c.report.end();
}

// The signature's name: the third field of a hash line, else the first.
std::string NameOf(const std::string& line) {
  if (std::isxdigit(static_cast<unsigned char>(line[0])) || line[0] == '*') {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    return line.substr(second + 1, line.find(':', second + 1) - second - 1);
  }
  return line.substr(0, line.find_first_of(":;="));
}

// A PE program of two sections (raw data at 0x200 and 0x400, the entry
// point at the first) with `bytes` written at file offset `at`.
std::string ProgramWith(const std::string& bytes, size_t at, uint32_t section_size = 0x200) {
  qz::test::PeLayout layout;
  layout.sections = {{".text", 0x1000, section_size}, {".data", 0x1000, section_size}};
  std::string file = qz::test::PeProgram(layout);
  file.replace(at, bytes.size(), bytes);
  return file;
}

const std::string kMark = "\x11\x22\x33\x44\x55\x66";
const std::string kMarkHex = HexOf(kMark);

// A program whose version information holds these strings, and the
// pattern of a version information signature for CompanyName=Evil Corp.
std::string ProgramWithVersion(const std::vector<std::pair<std::string, std::string>>& strings) {
  return qz::test::PeProgramWithVersionInfo(qz::test::VersionInfo(strings));
}
const std::string kCompany = qz::test::VersionStringBytes("CompanyName", "Evil Corp");

TEST(ClamavKinds, EachKindMatchesItsFixtureAndNotItsNearMiss) {
  const std::string sample = "an infected file of forty bytes or so...";
  std::string near_sample = sample;
  near_sample[3] ^= 1;
  const std::string section(0x200, '\xCC');
  const std::string text = "plain text with the word MALWARE in it\n";
  struct Case {
    const char* file;
    std::string line;
    std::string fixture, nearMiss;
  };
  const Case cases[] = {
      {"a.hdb", Digest(sample, EVP_md5()) + ":40:Win.Test.Hdb-1", sample, near_sample},
      {"a.hdu", Digest(sample, EVP_md5()) + ":*:PUA.Win.Test.Hdu-1:73", sample, near_sample},
      {"a.hsb", Digest(sample, EVP_sha1()) + ":40:Win.Test.Hsb-1", sample, near_sample},
      {"a.hsu", Digest(sample, EVP_sha256()) + ":*:Win.Test.Hsu-1:73", sample, near_sample},
      {"a.ndb", "Win.Test.Offset-1:0:4:" + kMarkHex, "abcd" + kMark, "abcde" + kMark},
      {"a.ndu", "Win.Test.Float-1:0:2,2:" + kMarkHex, "abcd" + kMark, "abcde" + kMark},
      {"a.ndb", "Win.Test.Eof-1:0:EOF-8:" + kMarkHex, "abcd" + kMark + "xy", "abcd" + kMark + "xyz"},
      {"a.ndb", "Win.Test.Gaps-1:0:*:1122{2-3}5566(77|88)!(00|01)",
       "\x11\x22"
       "ab\x55\x66\x88\x02",
       "\x11\x22"
       "abcd\x55\x66\x88\x02"},
      {"a.ndb", "Txt.Test.Text-1:7:*:" + HexOf("malware"), text, std::string("\x01\x02 MALWARE", 10)},
      {"a.ndb", "Win.Test.Pe-1:1:*:" + kMarkHex, ProgramWith(kMark, 0x300), "MZ......" + kMark},
      {"a.ndb", "Win.Test.Ep-1:1:EP+16:" + kMarkHex, ProgramWith(kMark, 0x210), ProgramWith(kMark, 0x211)},
      {"a.ndb", "Win.Test.EpBack-1:1:EP-16,4:" + kMarkHex, ProgramWith(kMark, 0x1F2), ProgramWith(kMark, 0x1EF)},
      {"a.ndb", "Win.Test.S1-1:1:S1+8:" + kMarkHex, ProgramWith(kMark, 0x408), ProgramWith(kMark, 0x208)},
      {"a.ndb", "Win.Test.Sl-1:1:SL+0,16:" + kMarkHex, ProgramWith(kMark, 0x40F), ProgramWith(kMark, 0x411)},
      {"a.ndb", "Win.Test.Se-1:1:SE0:" + kMarkHex, ProgramWith(kMark, 0x300), ProgramWith(kMark, 0x500)},
      {"a.db", "Old.Test-1=" + kMarkHex, "zz" + kMark, "zz" + kMark.substr(1)},
      {"a.mdb", "512:" + Digest(section, EVP_md5()) + ":Win.Test.Mdb-1", ProgramWith("", 0),
       ProgramWith("", 0, 0x400)},
      {"a.msb", "*:" + Digest(section, EVP_sha256()) + ":Win.Test.Msb-1:73", ProgramWith("", 0),
       ProgramWith("\x01\x01", 0x3FF)},
      {"a.ldb",
       "Win.Test.All-1;Engine:51-255,Target:0;0&1&2;" + HexOf("one!") + ";" + HexOf("two!") + ";" + HexOf("three!"),
       "one! two! three!", "one! two! three"},
      {"a.ldu", "Win.Test.Count-1;Engine:51-255,Target:0;(0|1)>2,2;" + HexOf("cat") + ";" + HexOf("dog"),
       "cat dog cat", "cat cat cat"},
      {"a.ldb", "Win.Test.Equal-1;Target:0;0=2&1=0;" + HexOf("cat") + ";" + HexOf("dog"), "cat cat", "cat cat dog"},
      {"a.ldb", "Win.Test.Less-1;Target:0;0&1<2;" + HexOf("cat") + ";" + HexOf("dog"), "cat dog", "cat dog dog"},
      {"a.ldb", "Win.Test.Size-1;Target:0,FileSize:10-11;0;" + HexOf("cat"), "cat 567890", "cat 56789012"},
      {"a.ldb", "Win.Test.Case-1;Target:0;0&1;" + HexOf("cat") + "::i;EOF-3:" + HexOf("dog"), "CaT dog",
       "CaT dogs"},
      {"a.ldb", "Win.Test.Program-1;Engine:51-255,Target:1,NumberOfSections:2-2;0;EP+0:" + kMarkHex,
       ProgramWith(kMark, 0x200), ProgramWith(kMark, 0x201)},
      // A negated alternative of several bytes: any bytes but those.
      {"a.ndb", "Win.Test.NotSeq-1:0:*:41424344!(536574)45", "ABCDSezE", "ABCDSetE"},
      {"a.ndb", "Win.Test.NotSeq-2:0:*:41424344!(536574)45", "ABCDxetE", "ABCDSetE"},
      {"a.ndb", "Win.Test.NotSeq-3:0:*:41424344!(5365|4142)45", "ABCDSfE", "ABCDABE"},
      {"a.ldb", "Win.Test.NotSeq-4;Target:0;0;41424344!(0000)45", std::string("ABCD\0\1E", 7),
       std::string("ABCD\0\0E", 7)},
      // At a string of the version information only, and whole there.
      {"a.ndb", "Win.Test.Vi-1:1:VI:" + HexOf(kCompany),
       ProgramWithVersion({{"FileDescription", "a tool"}, {"CompanyName", "Evil Corp"}}),
       ProgramWith(kCompany, 0x300)},
      {"a.ndb", "Win.Test.ViValue-1:1:VI:" + HexOf(kCompany), ProgramWithVersion({{"CompanyName", "Evil Corp"}}),
       ProgramWithVersion({{"CompanyName", "Evil Corp Ltd"}})},
      {"a.ndb", "Win.Test.ViKey-1:1:VI:" + HexOf(qz::test::VersionStringBytes("Evil Corp", "x").substr(0, 20)),
       ProgramWithVersion({{"Evil Corp", "x"}}), ProgramWithVersion({{"CompanyName", "Evil Corp"}})},
      {"a.ldb", "Win.Test.ViLogical-1;Engine:51-255,Target:1;0&1;VI:" + HexOf(kCompany) + ";" + kMarkHex,
       [] {
         std::string p = ProgramWithVersion({{"CompanyName", "Evil Corp"}});
         return p.replace(0x300, kMark.size(), kMark);
       }(),
       ProgramWithVersion({{"CompanyName", "Evil Corp"}})},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    WriteBytes(dir.path() / c.file, c.line + "\n");
    const Compiled compiled = CompileClamav(dir, {c.file});
    ASSERT_EQ(compiled.errors, std::vector<std::string>{}) << c.line;
    EXPECT_EQ(Finding(dir, c.fixture), NameOf(c.line)) << c.line;
    EXPECT_EQ(Finding(dir, c.nearMiss), "") << c.line;
  }
}

std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

// The subsignature modifiers i, w, a and f in their combinations: each
// finds the forms it names and none other.
TEST(ClamavModifiers, EachCombinationFindsItsFormsOnly) {
  struct Case {
    std::string modifiers;
    std::vector<std::string> found, notFound;
  };
  const Case cases[] = {
      {"", {"a hello b"}, {"a HELLO b", Wide("hello")}},
      {"a", {"a hello b"}, {Wide("hello")}},
      {"i", {"a HeLLo b"}, {Wide("hello")}},
      {"w", {Wide("a hello b")}, {"a hello b", Wide("HELLO")}},
      {"wa", {"a hello b", Wide("hello")}, {Wide("HELLO")}},
      {"aw", {"a hello b", Wide("hello")}, {"HELLO"}},
      {"iw", {Wide("HeLLo")}, {"hello"}},
      {"iwa", {"HELLO", Wide("HeLLo")}, {"h e l l o"}},
      {"f", {"hello", "a hello.", "(hello)"}, {"ahello b", "a hellob", "a hello1"}},
      {"fi", {"a HELLO b"}, {"xHELLO"}},
      {"fw", {Wide("a hello b"), Wide("hello")}, {Wide("a hellob"), "a hello b"}},
      {"fwa", {"a hello b", Wide("(hello)")}, {"a hellob", Wide("hello1")}},
      {"iwfa", {"a HELLO b", Wide("a HeLLo b")}, {"a HELLOb", Wide("hellos")}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string line = "Win.Test.Modifiers-1;Engine:81-255,Target:0;0;" + HexOf("hello") +
                             (c.modifiers.empty() ? "" : "::" + c.modifiers);
    WriteBytes(dir.path() / "a.ldb", line + "\n");
    const Compiled compiled = CompileClamav(dir, {"a.ldb"});
    ASSERT_EQ(compiled.errors, std::vector<std::string>{}) << line;
    for (const std::string& sample : c.found) EXPECT_EQ(Finding(dir, sample), "Win.Test.Modifiers-1") << line;
    for (const std::string& sample : c.notFound) EXPECT_EQ(Finding(dir, sample), "") << line;
  }
}

// PCRE subsignatures run only where their trigger holds, with their flags
// and offsets, and count their matches.
TEST(ClamavPcre, ExpressionsRunWhereTheirTriggerHolds) {
  const std::string trigger = HexOf("trigger");
  struct Case {
    std::string subsignatures;  // after the trigger
    std::string expression;
    std::vector<std::string> found, not_found;
  };
  const Case cases[] = {
      {"0/ab+c/", "0&1", {"trigger abbbc", "abbbc trigger"}, {"trigger ac", "abbbc", "trigger ABC"}},
      {"0/AB+C/i", "0&1", {"trigger abc"}, {"trigger ac"}},
      {"0/a.c/s", "0&1", {"trigger a\nc"}, {"trigger ac"}},
      {"0/^x$/m", "0&1", {"trigger\nx\n"}, {"trigger x y"}},
      {"0/x[0-9]/g", "0&(1>2)", {"trigger x1 x2 x3"}, {"trigger x1 x2"}},
      {"0/x[0-9]/", "0&(1>1)", {}, {"trigger x1 x2 x3"}},  // without g one match counts
      {"0:0/trig/", "0&1", {"trigger"}, {"xtrigger"}},
      {"EOF-3:0/end/", "0&1", {"trigger end"}, {"trigger end."}},
      {"0/(a|b)+z/;" + HexOf("other"), "0&1&2", {"trigger other abz"}, {"trigger abz"}},
      {"2/q+/;" + HexOf("other"), "0&1&2", {"trigger other qq"}, {"trigger qq othe"}},
      // '#' in an expression is no byte compare.
      {"0/Order\\s\\#[\\d]{4}\\.exe/", "0&1", {"trigger Order #1234.exe"}, {"trigger Order #12.exe"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string line = "Win.Test.Pcre-1;Target:0;" + c.expression + ";" + trigger + ";" + c.subsignatures;
    WriteBytes(dir.path() / "a.ldb", line + "\n");
    const Compiled compiled = CompileClamav(dir, {"a.ldb"});
    ASSERT_EQ(compiled.errors, std::vector<std::string>{}) << line;
    ASSERT_TRUE(Reports(compiled, "ldb: 1 compiled")) << line << ::testing::PrintToString(compiled.report);
    for (const std::string& sample : c.found) EXPECT_EQ(Finding(dir, sample), "Win.Test.Pcre-1") << line;
    for (const std::string& sample : c.not_found) EXPECT_EQ(Finding(dir, sample), "") << line << ": " << sample;
  }
  // What the library or the engine cannot take is counted, not compiled.
  ScratchDir dir;
  WriteBytes(dir.path() / "a.ldb",
             "Win.Test.Bad-1;Target:0;0&1;" + trigger + ";0/a(b/\n" + "Win.Test.Ep-1;Target:1;0&1;" + trigger +
                 ";EP+0:0/ab/\n" + "Win.Test.Alone-1;Target:0;0;0/ab/\n" + "Win.Test.Kept-1;Target:0;0;" + trigger +
                 "\n" + "Win.Test.Compare-1;Target:0;0&1;" + trigger + ";0(>>8#hb2#=0x1234)\n");
  const Compiled c = CompileClamav(dir, {"a.ldb"});
  EXPECT_TRUE(Reports(c,
                      "ldb: 1 compiled, 4 skipped (1 PCRE expression the library cannot compile, 1 PCRE offset EP, "
                      "1 PCRE subsignatures alone, 1 byte compare subsignature)"))
      << ::testing::PrintToString(c.report);
}

// What one signature may cost: at any offset, gaps that vary by thousands
// of bytes (each took the matcher half a second to compile) and many
// subsignatures of two or three bytes (each matching nearly everywhere, a
// scan hundreds of times slower) leave the signature out, counted by kind.
// Anchored gaps, a few short subsignatures and narrower gaps stay.
TEST(ClamavModifiers, CostlySignaturesAreSkipped) {
  ScratchDir dir;
  std::string ndb;
  for (int i = 0; i < 20; ++i) {
    ndb += "Win.Test.Gap-" + std::to_string(i) + ":0:*:" + HexOf("abc" + std::to_string(i)) + "{0-12000}" +
           HexOf("def") + "\n";
  }
  ndb += "Win.Test.Narrow-1:0:*:" + HexOf("narrow") + "{0-4000}" + HexOf("gap") + "\n";
  ndb += "Win.Test.Anchored-1:0:0:" + HexOf("anchored") + "{0-12000}" + HexOf("gap") + "\n";
  WriteBytes(dir.path() / "a.ndb", ndb);
  std::string many = "Win.Test.Short-1;Target:0;0";
  for (int i = 1; i < 64; ++i) many += "&" + std::to_string(i);
  for (int i = 0; i < 64; ++i) many += ";" + HexOf(std::string(1, static_cast<char>('A' + i % 26)) + "z");
  std::string few = "Win.Test.Few-1;Target:0;0&1&2&3&4&5&6&7&8;" + HexOf("trigger");
  for (int i = 0; i < 8; ++i) few += ";" + HexOf(std::string(1, static_cast<char>('a' + i)) + "!");
  WriteBytes(dir.path() / "a.ldb", many + "\n" + few + "\n");
  const Compiled c = CompileClamav(dir, {"a.ndb", "a.ldb"});
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  EXPECT_TRUE(Reports(c,
                      "ndb: 2 compiled, 20 skipped (20 gaps of more than 10240 variable bytes in a pattern at any "
                      "offset)"))
      << ::testing::PrintToString(c.report);
  EXPECT_TRUE(Reports(c,
                      "ldb: 1 compiled, 1 skipped (1 more than 32 subsignatures of fewer than 4 bytes at any "
                      "offset)"))
      << ::testing::PrintToString(c.report);
  EXPECT_EQ(Finding(dir, "narrow" + std::string(3999, ' ') + "gap"), "Win.Test.Narrow-1");
  EXPECT_EQ(Finding(dir, "anchored" + std::string(11999, ' ') + "gap"), "Win.Test.Anchored-1");
  EXPECT_EQ(Finding(dir, "trigger a!b!c!d!e!f!g!h!"), "Win.Test.Few-1");
}

// Wide patterns keep their wildcards and gaps as they are written; {0}
// joins two parts; a full word next to a byte that may be a letter or not
// is counted, not compiled.
TEST(ClamavModifiers, WideWildcardsAndJoinedParts) {
  struct Case {
    std::string sub;
    std::string found, notFound;
  };
  const Case cases[] = {
      {HexOf("ab") + "??" + HexOf("cd") + "::w", Wide("ab") + "x" + Wide("cd"), Wide("abxcd")},
      {HexOf("ab") + "{2}" + HexOf("cd") + "::w", Wide("ab") + "xy" + Wide("cd"), Wide("ab") + "x" + Wide("cd")},
      {HexOf("ab") + "(63|64)" + HexOf("e") + "::w", Wide("abde"), "abde"},
      {HexOf("abc") + "{0}" + HexOf("def"), "abcdef", "abc def"},
      // A gap at the end asks for its fewest bytes after the rest.
      {HexOf("abcdef") + "{4}", "abcdef1234", "xyabcdef123"},
      {HexOf("abcdef") + "{2-9}::w", Wide("abcdef") + "12", "abcdef12"},
      {"EOF-8:" + HexOf("abcdef") + "*", "abcdef12", "abcdef123"},
      // Longer than the matcher's largest repeat: compiled as a run of them.
      {HexOf("abc") + "{40000}" + HexOf("def"), "abc" + std::string(40000, ' ') + "def",
       "abc" + std::string(39999, ' ') + "def"},
      {"0:" + HexOf("abc") + "{100-40000}" + HexOf("def"), "abc" + std::string(39000, ' ') + "def",
       "abc" + std::string(40001, ' ') + "def"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string line = "Win.Test.Wide-1;Target:0;0;" + c.sub;
    WriteBytes(dir.path() / "a.ldb", line + "\n");
    ASSERT_EQ(CompileClamav(dir, {"a.ldb"}).errors, std::vector<std::string>{}) << line;
    EXPECT_EQ(Finding(dir, c.found), "Win.Test.Wide-1") << line;
    EXPECT_EQ(Finding(dir, c.notFound), "") << line;
  }
  ScratchDir dir;
  WriteBytes(dir.path() / "a.ldb", "Win.Test.Mixed-1;Target:0;0;" + HexOf("hello") + "??::f\n" +
                                       "Win.Test.Kept-1;Target:0;0;" + HexOf("kept") + "\n");
  const Compiled c = CompileClamav(dir, {"a.ldb"});
  EXPECT_TRUE(Reports(c, "ldb: 1 compiled, 1 skipped (1 a full word beside a byte that may be a letter or not)"))
      << ::testing::PrintToString(c.report);
}

// A file on the allow list is never reported, also not for a program found
// inside it.
TEST(ClamavKinds, AnAllowedFileIsNeverReported) {
  const std::string program = ProgramWith(kMark, 0x300);
  const std::string outer = std::string(0x1000, 'j') + program;
  ScratchDir dir;
  WriteBytes(dir.path() / "a.ndb", "Win.Test.Any-1:0:*:" + kMarkHex + "\nWin.Test.Pe-1:1:*:" + kMarkHex + "\n");
  WriteBytes(dir.path() / "a.sfp", Digest(outer, EVP_sha256()) + ":" + std::to_string(outer.size()) + ":Allowed\n");
  WriteBytes(dir.path() / "b.fp", Digest(program, EVP_md5()) + ":" + std::to_string(program.size()) + ":Allowed\n");
  ASSERT_EQ(CompileClamav(dir, {"a.ndb"}, false, "plain.vdf").errors, std::vector<std::string>{});
  ASSERT_EQ(CompileClamav(dir, {"a.ndb", "a.sfp", "b.fp"}).errors, std::vector<std::string>{});
  WriteBytes(dir.path() / "pe.ndb", "Win.Test.Pe-1:1:*:" + kMarkHex + "\n");
  ASSERT_EQ(CompileClamav(dir, {"pe.ndb"}, false, "pe-plain.vdf").errors, std::vector<std::string>{});
  ASSERT_EQ(CompileClamav(dir, {"pe.ndb", "a.sfp"}, false, "pe.vdf").errors, std::vector<std::string>{});
  WriteBytes(dir.path() / "outer", outer);
  WriteBytes(dir.path() / "program", program);
  WriteBytes(dir.path() / "other", program + "x");
  struct Case {
    const char* set;
    const char* file;
    uint16_t flags;
    const char* expected;
  };
  const Case cases[] = {
      {"plain.vdf", "outer", 0, "Win.Test.Any-1"},
      {"set.vdf", "outer", 0, ""},
      {"set.vdf", "program", 0, ""},
      {"set.vdf", "other", 0, "Win.Test.Any-1"},
      {"pe-plain.vdf", "outer", qze::kScanPacked, "Win.Test.Pe-1"},
      {"pe.vdf", "outer", qze::kScanPacked, ""},
  };
  for (const auto& c : cases) {
    Engine engine;
    ASSERT_EQ(engine.Init({dir.File(c.set)}), 0);
    qze::EngineRequest r{};
    const std::wstring path = dir.File(c.file);
    r.pszPath = r.pszName = path.c_str();
    r.wFlags = c.flags;
    engine.Call(&r, qze::CmdScanFile);
    EXPECT_EQ(r.fFound ? std::string(r.szDetection) : "", c.expected) << c.set << " " << c.file;
  }
}

// A large file is matched in segments on several threads: the counts of all
// segments make the verdict.
TEST(ClamavKinds, LogicalSignaturesCountAcrossTheSegmentsOfALargeFile) {
  ScratchDir dir;
  WriteBytes(dir.path() / "a.ldb",
             "Win.Test.Spread-1;Target:0;0&1>1;" + HexOf("first!") + ";" + HexOf("second!") + "\n");
  ASSERT_EQ(CompileClamav(dir, {"a.ldb"}).errors, std::vector<std::string>{});
  std::string big(20 << 20, 'z');
  big.replace(100, 6, "first!");
  big.replace(9 << 20, 7, "second!");
  std::string near_miss = big;
  big.replace((19 << 20) + 5, 7, "second!");
  EXPECT_EQ(Finding(dir, big), "Win.Test.Spread-1");
  EXPECT_EQ(Finding(dir, near_miss), "");
}

const std::string kSample = "a sample that the hash signature finds";

std::string HashLine(const std::string& name) {
  return Digest(kSample, EVP_md5()) + ":" + std::to_string(kSample.size()) + ":" + name + "\n";
}

TEST(ClamavContainer, CompilesTheMembersUnderTheNewestVersionAndDate) {
  ScratchDir dir;
  WriteBytes(dir.path() / "main.cvd",
             ContainerOf(TarOf({{"COPYING", "licence"}, {"main.hdb", HashLine("Win.Test.Main-1")}}, true), 300,
                         "22 Jun 2021 14-58 -0400"));
  WriteBytes(dir.path() / "daily.cvd",
             ContainerOf(TarOf({{"daily.ndb", "Win.Test.Daily-1:0:*:" + kMarkHex + "\n"}}, false), 7,
                         "23 Jun 2021 01-00 +0000"));
  const Compiled c = CompileClamav(dir, {"."});
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  EXPECT_TRUE(Reports(c, (dir.path() / "." / "main.cvd").string() +
                             ": version 300 built 22 Jun 2021 14-58 -0400, MD5 and digital signature verified"))
      << ::testing::PrintToString(c.report);
  Engine engine;
  qze::EngineInitRequest answer{};
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}, nullptr, &answer), 0);
  // 0.0.0.300 runs on into the third place: 0.0.1.44 (bytes C, B, A, D).
  EXPECT_EQ(answer.dwVdfVersion, 0x2C000001u);
  EXPECT_EQ(answer.wVdfYear, 2021);
  EXPECT_EQ(answer.bVdfMonth, 6);
  EXPECT_EQ(answer.bVdfDay, 23);
  EXPECT_EQ(Finding(dir, kSample), "Win.Test.Main-1");
  EXPECT_EQ(Finding(dir, "xx" + kMark), "Win.Test.Daily-1");
}

TEST(ClamavContainer, MetadataSourcesStillApply) {
  ScratchDir dir;
  WriteBytes(dir.path() / "main.cvd",
             ContainerOf(TarOf({{"main.hdb", HashLine("Win.Test.Main-1")}}, true), 300, "22 Jun 2021 14-58 -0400"));
  WriteBytes(dir.path() / "meta.txt", "version 1.2.3.4\ndate 2025-01-31\ndetection Win.Test.Main-1 code\n");
  qze::compiler::CompileOptions options;
  options.sources = {{qze::compiler::SourceKind::kMetadata, (dir.path() / "meta.txt").string()}};
  options.clamav = {(dir.path() / "main.cvd").string()};
  options.output = (dir.path() / "set.vdf").string();
  options.trust.key = qz::test::Publisher().Key();
  ASSERT_EQ(qze::compiler::CompileDefinitions(options), std::vector<std::string>{});
  Engine engine;
  qze::EngineInitRequest answer{};
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}, nullptr, &answer), 0);
  EXPECT_EQ(answer.dwVdfVersion, 0x04010203u);
  EXPECT_EQ(answer.wVdfYear, 2025);
  WriteBytes(dir.path() / "sample", kSample);
  const qze::EngineRequest r = engine.Scan(dir.File("sample"));
  EXPECT_STREQ(r.szDetection, "Win.Test.Main-1");
  EXPECT_EQ(r.wDetectionType, qze::kDetectionCode);
}

TEST(ClamavContainer, WithoutContainersTheVersionIsZeroAndTheDateToday) {
  ScratchDir dir;
  WriteBytes(dir.path() / "local.hdb", HashLine("Win.Test.Local-1"));
  ASSERT_EQ(CompileClamav(dir, {"local.hdb"}).errors, std::vector<std::string>{});
  Engine engine;
  qze::EngineInitRequest answer{};
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}, nullptr, &answer), 0);
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  EXPECT_EQ(answer.dwVdfVersion, 0u);
  EXPECT_EQ(answer.wVdfYear, static_cast<int>(today.year()));
  EXPECT_EQ(answer.bVdfMonth, static_cast<unsigned>(today.month()));
  EXPECT_EQ(answer.bVdfDay, static_cast<unsigned>(today.day()));
}

TEST(ClamavContainer, ABrokenContainerIsRefusedAndNothingWritten) {
  const std::string tar = TarOf({{"main.hdb", HashLine("Win.Test.Main-1")}}, true);
  const std::string good = ContainerOf(tar, 5, "22 Jun 2021 14-58 -0400");
  std::string wrong_md5 = good;
  // Another hex digit (flipping a bit of 'a' would give no digit at all).
  char& digit = wrong_md5[good.find(":81:") + 4];
  digit = digit == '0' ? '1' : '0';
  const std::string garbage(300, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() - 20), "MD5 does not match"},
      {"md5", wrong_md5, "MD5 does not match"},
      {"not-tar", ContainerOf(garbage, 5, "22 Jun 2021 14-58 -0400"), "archive"},
      {"short", good.substr(0, 200), "shorter than its header"},
      {"no-header", std::string(600, ' '), "no ClamAV-VDB header"},
      {"bad-time", ContainerOf(tar, 5, "31 Feb 2021 14-58 -0400"), "build time"},
      {"bad-version", ContainerOf(tar, 0, "22 Jun 2021 14-58 -0400").replace(35, 1, "x"), "not a number"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    WriteBytes(dir.path() / "main.cvd", c.bytes);
    const Compiled compiled = CompileClamav(dir, {"main.cvd"});
    ASSERT_EQ(compiled.errors.size(), 1u) << c.name;
    EXPECT_NE(compiled.errors[0].find(c.message), std::string::npos) << c.name << ": " << compiled.errors[0];
    EXPECT_FALSE(fs::exists(dir.path() / "set.vdf")) << c.name;
  }
  // What a container unpacks to is bounded.
  qze::compiler::SourceSet set;
  qze::compiler::ClamavReport report;
  qze::compiler::ReadClamavDatabase("main.cvd", qz::test::BytesOf(good), &set, &report, 40);
  EXPECT_EQ(report.refused, std::vector<std::string>{"main.cvd: the container unpacks to more than 40 bytes"});
  EXPECT_TRUE(set.hashes.empty());
  // So is what it unpacks to for its size: newlines by the gigabyte in a
  // small container are refused once they pass the ratio, not held whole.
  const std::string newlines(qze::compiler::kContainerRatioFrom + 1024, '\n');
  const std::string bomb = ContainerOf(TarOf({{"main.hdb", newlines}}, true), 5, "22 Jun 2021 14-58 -0400");
  qze::compiler::ClamavReport bombReport;
  qze::compiler::ReadClamavDatabase("main.cvd", qz::test::BytesOf(bomb), &set, &bombReport);
  EXPECT_EQ(bombReport.refused,
            std::vector<std::string>{"main.cvd: the container unpacks to more than 100 times its size"});
}

TEST(ClamavReport, CountsEveryKindAndReasonAndNamesTheLinesItCannotRead) {
  ScratchDir dir;
  WriteBytes(dir.path() / "a.ndb", "# comment\nWin.Test.Good-1:0:*:" + kMarkHex +
                                       "\nWin.Test.Vi-1:1:VI:" + kMarkHex + "\nWin.Test.Bad-1:0:*:zz\n" +
                                       "Win.Test.Huge-1:0:*:0102{99999999}0304\n");
  WriteBytes(dir.path() / "a.ldb", "Win.Test.Pcre-1;Target:0;0&1;" + kMarkHex + ";0/ab+c/\n" +
                                       "Win.Test.Icon-1;Target:1,IconGroup1:X;0;" + kMarkHex + "\n" +
                                       "Win.Test.Wide-1;Target:0;0;" + kMarkHex + "::w\n" +
                                       "Win.Test.Deep-1;Target:0;0&1&7;" + kMarkHex + ";" + kMarkHex + "\n");
  WriteBytes(dir.path() / "a.cbc", "bytecode");
  WriteBytes(dir.path() / "a.yar", "rule one { condition: true }\nrule two { condition: true }\n");
  WriteBytes(dir.path() / "a.hdb", HashLine("Win.Test.Kept-1") + HashLine("Win.Test.Dropped-1"));
  WriteBytes(dir.path() / "a.ign2", "Win.Test.Dropped-1\n");
  WriteBytes(dir.path() / "a.info", "not signatures\n");
  const std::vector<std::string> all = {"a.ndb", "a.ldb", "a.cbc", "a.yar", "a.hdb", "a.ign2", "a.info"};
  const Compiled c = CompileClamav(dir, all);
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  const std::string ndb = (dir.path() / "a.ndb").string(), ldb = (dir.path() / "a.ldb").string();
  const std::vector<std::string> expected = {
      ndb + ":4: bad hex pattern: not a hexadecimal byte (at character 1) (skipped)",
      ldb + ":4: bad logical expression at character 5 (skipped)",
      "cbc: 0 compiled, 1 skipped (1 bytecode)",
      "hdb: 1 compiled, 1 skipped (1 on an ignore list)",
      "ign2: 1 compiled",
      "ldb: 2 compiled, 2 skipped (1 icon condition, 1 unreadable)",
      "ndb: 2 compiled, 2 skipped (1 a gap of more than 32767 bytes in a pattern of more than 64 KiB, 1 "
      "unreadable)",
      "yar: 0 compiled, 2 skipped (2 YARA rule)",
      "1 files without signatures passed over",
  };
  EXPECT_EQ(c.report, expected);
  EXPECT_EQ(Finding(dir, kSample), "Win.Test.Kept-1");
  // Body signatures come before logical ones.
  EXPECT_EQ(Finding(dir, kMark + "abc"), "Win.Test.Good-1");

  const Compiled strict = CompileClamav(dir, all, true, "strict.vdf");
  EXPECT_EQ(strict.errors,
            (std::vector<std::string>{ndb + ":4: bad hex pattern: not a hexadecimal byte (at character 1)",
                                      ldb + ":4: bad logical expression at character 5"}));
  EXPECT_FALSE(fs::exists(dir.path() / "strict.vdf"));
}

// Container and Intermediates: a signature holds only for an object in the
// containers it names, told to the engine by CmdScanOpenFileContained.
TEST(ClamavContainers, ASignatureHoldsOnlyInTheContainersItNames) {
  ScratchDir dir;
  const std::string zip = HexOf("in a zip"), root = HexOf("at the root"), chain = HexOf("mail, any, zip");
  WriteBytes(dir.path() / "a.ldb",
             "Win.Test.InZip-1;Engine:81-255,Container:CL_TYPE_ZIP,Target:0;0;" + zip + "\n" +
                 "Win.Test.Root-1;Container:CL_TYPE_ANY,Target:0;0;" + root + "\n" +
                 "Win.Test.Chain-1;Target:0,Intermediates:CL_TYPE_MAIL>CL_TYPE_ANY>CL_TYPE_ZIP;0;" + chain + "\n" +
                 "Win.Test.Unknown-1;Container:CL_TYPE_NEWER,Target:0;0;" + zip + "\n" +
                 "Win.Test.Empty-1;Container:,Target:0;0;" + zip + "\n" +
                 "Win.Test.Both-1;Container:CL_TYPE_ZIP,Intermediates:CL_TYPE_ZIP;0;" + zip + "\n" +
                 "Win.Test.Two-1;Container:CL_TYPE_ZIP>CL_TYPE_RAR;0;" + zip + "\n");
  const Compiled c = CompileClamav(dir, {"a.ldb"});
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  const std::string ldb = (dir.path() / "a.ldb").string();
  EXPECT_EQ(c.report, (std::vector<std::string>{
                          ldb + ":5: bad value of Container (skipped)",
                          ldb + ":6: more than one Container or Intermediates key (skipped)",
                          ldb + ":7: bad value of Container (skipped)",
                          "ldb: 3 compiled, 4 skipped (1 container type the engine does not know, 3 unreadable)",
                      }));
  const auto kind = [](const char* name) { return static_cast<uint8_t>(qze::ContainerTypeOf(name)); };
  const uint8_t kZip = kind("CL_TYPE_ZIP"), kMail = kind("CL_TYPE_MAIL"), kRar = kind("CL_TYPE_RAR");
  struct Case {
    std::string bytes;
    std::vector<uint8_t> containers;
    std::string expected;
  };
  const Case cases[] = {
      {"in a zip", {kZip}, "Win.Test.InZip-1"},
      {"in a zip", {kMail, kZip}, "Win.Test.InZip-1"},
      {"in a zip", {kZip, kRar}, ""},
      {"in a zip", {qze::kContainerUnnamed}, ""},
      {"in a zip", {}, ""},
      {"at the root", {}, "Win.Test.Root-1"},
      {"at the root", {kZip}, ""},
      {"mail, any, zip", {kMail, kRar, kZip}, "Win.Test.Chain-1"},
      {"mail, any, zip", {kRar, kMail, qze::kContainerUnnamed, kZip}, "Win.Test.Chain-1"},
      {"mail, any, zip", {kMail, kZip}, ""},
      {"mail, any, zip", {kZip, kRar, kZip}, ""},
  };
  Engine engine;
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);
  for (const Case& k : cases) {
    WriteBytes(dir.path() / "sample", "a file " + k.bytes + " to scan");
    const qze::EngineRequest r = engine.ScanInside(dir.File("sample"), k.containers);
    EXPECT_EQ(r.fFound ? r.szDetection : "", k.expected) << k.bytes << " in " << k.containers.size();
  }
  // The commands without a chain judge an object in no container.
  EXPECT_EQ(Finding(dir, "a file at the root"), "Win.Test.Root-1");
  EXPECT_EQ(Finding(dir, "a file in a zip"), "");
  // A chain longer than the engine is told is refused.
  WriteBytes(dir.path() / "sample", "in a zip");
  const std::vector<uint8_t> deep(qze::kMaxContainerChain + 1, kZip);
  qze::ContainedOpenFileRequest contained{};
  const std::wstring sample = dir.File("sample");
  contained.named.opened.request.pszPath = sample.c_str();
  contained.named.opened.hFile = -1;
  contained.pbContainers = deep.data();
  contained.dwContainers = static_cast<uint32_t>(deep.size());
  EXPECT_EQ(engine.Call(&contained, qze::CmdScanOpenFileContained), qze::kResultBadRequest);
}

// Lines a hostile database may hold: each is refused or compiled, and the
// compile ends; a collection of which nothing is left is an error and
// writes nothing.
const std::string kNothingLeft =
    "no signature to compile: the published databases hold none that the engine can match";

TEST(ClamavReport, HostileLinesAreRefusedOneByOne) {
  const std::string deep = std::string(500, '(') + "0" + std::string(500, ')');
  std::string many = "Win.Test.Many-1;Target:0;0";
  for (int i = 0; i < 70; ++i) many += ";" + kMarkHex;
  const std::string lines[] = {
      "Win.Test.Deep-1;Target:0;" + deep + ";" + kMarkHex,
      many,
      "Win.Test.Big-1;Target:0;0>99999999999;" + kMarkHex,
      "Win.Test.Range-1;Target:0,FileSize:9-1;0;" + kMarkHex,
      "Win.Test.Empty-1;;;",
      ";;;;;;",
      "Win.Test.Gap-1:0:*:1122{99999999999999999999}3344",
      "Win.Test.Long-1:0:*:1122{70000}3344",
      "Win.Test.Ep-1:1:EP-99999999999999999999:" + kMarkHex,
      "Win.Test.Section-1:1:S999+0:" + kMarkHex,
      "::::",
      std::string(100000, 'a'),
  };
  for (const std::string& line : lines) {
    ScratchDir dir;
    WriteBytes(dir.path() / (line.find(';') != std::string::npos ? "x.ldb" : "x.ndb"), line + "\n");
    const Compiled c = CompileClamav(dir, {line.find(';') != std::string::npos ? "x.ldb" : "x.ndb"});
    EXPECT_EQ(c.errors, std::vector<std::string>{kNothingLeft}) << line.substr(0, 60);
    EXPECT_FALSE(fs::exists(dir.path() / "set.vdf"));
    EXPECT_TRUE(
        std::any_of(c.report.begin(), c.report.end(),
                    [](const std::string& r) { return r.find("0 compiled, 1 skipped") != std::string::npos; }))
        << line.substr(0, 60) << ": " << ::testing::PrintToString(c.report);
  }
}

std::string Hex8(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = digits - 1; i >= 0; --i) out += kDigits[value >> (4 * i) & 15];
  return out;
}

// Many lines whose patterns the matcher refuses whole: those with a smaller
// form (a short literal core confirmed) are compiled and found, those
// without any are named one by one with their place and counted, and the
// rest of the set is built all the same.
TEST(ClamavReport, RefusedPatternsCostOnlyTheirOwnLines) {
  ScratchDir dir;
  std::string lines;
  constexpr unsigned kNear = 30, kFar = 20;
  for (unsigned i = 0; i < kNear; ++i) {
    lines += "Win.Test.Near-" + std::to_string(i) + ";Target:0;0;0:4d5a{-800}" + Hex8(0x51525300 + i, 8) + "\n";
  }
  for (unsigned i = 0; i < kFar; ++i) {
    lines += "Win.Test.Far-" + std::to_string(i) + ";Target:0;0;0:4d5a{-800}" + Hex8(0x41 + i, 2) + "{-800}" +
             Hex8(0x61 + i, 2) + "\n";
  }
  lines += "Win.Test.Plain-1;Target:0;0;" + kMarkHex + "\n";
  WriteBytes(dir.path() / "a.ldb", lines);
  const Compiled c = CompileClamav(dir, {"a.ldb"});
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  const std::string ldb = (dir.path() / "a.ldb").string();
  for (unsigned line = kNear + 1; line <= kNear + kFar; ++line) {
    const std::string place = ldb + ":" + std::to_string(line) + ": the matcher cannot compile this pattern: ";
    EXPECT_EQ(
        std::count_if(c.report.begin(), c.report.end(),
                      [&](const std::string& r) { return r.starts_with(place) && r.ends_with(" (skipped)"); }),
        1)
        << line;
  }
  EXPECT_TRUE(Reports(c, "ldb: 31 compiled, 20 skipped (20 pattern the matcher cannot compile)"))
      << ::testing::PrintToString(c.report);
  const std::string gap(500, 'x');
  EXPECT_EQ(Finding(dir, "MZ" + gap + "\x51\x52\x53\x07"), "Win.Test.Near-7");
  EXPECT_EQ(Finding(dir, "zMZ" + gap + "\x51\x52\x53\x07"), "");  // not at the start
  EXPECT_EQ(Finding(dir, "MZ" + std::string(801, 'x') + "\x51\x52\x53\x07"), "");
  EXPECT_EQ(Finding(dir, "ab" + kMark), "Win.Test.Plain-1");
}

// Lines outside the engine's level range are counted as such and never
// read, however they are written; lines inside it compile.
TEST(ClamavReport, LinesForAnotherEngineLevelAreLeftOut) {
  const std::string level = std::to_string(qze::compiler::kEngineLevel);
  const std::string above = std::to_string(qze::compiler::kEngineLevel + 1);
  struct Case {
    const char* file;
    std::string line;
    bool compiled;
  };
  const Case cases[] = {
      {"a.hdb", Digest(kSample, EVP_md5()) + ":*:Win.Test.In-1:" + level, true},
      {"a.hdb", Digest(kSample, EVP_md5()) + ":*:Win.Test.Out-1:" + above, false},
      {"a.mdb", "512:" + Digest(kSample, EVP_md5()) + ":Win.Test.Out-2:" + above, false},
      {"a.ndb", "Win.Test.In-2:0:*:" + kMarkHex + ":51:" + level, true},
      {"a.ndb", "Win.Test.Out-3:0:*:" + kMarkHex + ":" + above, false},
      {"a.ndb", "Win.Test.Old-1:0:*:not a pattern for this engine:0:38", false},
      {"a.ldb", "Win.Test.In-3;Engine:" + level + "-255,Target:0;0;" + kMarkHex, true},
      {"a.ldb", "Win.Test.Out-4;Engine:" + above + "-255,Target:0;0;" + kMarkHex, false},
      {"a.ldb", "Win.Test.Out-5;Target:0,Engine:51-99;0;" + kMarkHex, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBytes(dir.path() / c.file, c.line + "\n");
    WriteBytes(dir.path() / "b.hsu", HashLine("Win.Test.Other-1"));  // so that something compiles
    const Compiled compiled = CompileClamav(dir, {c.file, "b.hsu"});
    EXPECT_EQ(compiled.errors, std::vector<std::string>{}) << c.line;
    const std::string kind = std::string(c.file).substr(2);
    EXPECT_TRUE(std::any_of(compiled.report.begin(), compiled.report.end(),
                            [&](const std::string& r) {
                              return r.starts_with(kind + ": " + (c.compiled ? "1" : "0") + " compiled") &&
                                     (c.compiled || r.find("1 for another engine level") != std::string::npos);
                            }))
        << c.line << ": " << ::testing::PrintToString(compiled.report);
  }
}

TEST(ClamavReport, AFolderWithoutDatabasesIsAnError) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "empty");
  WriteBytes(dir.path() / "empty" / "notes.txt", "no databases here\n");
  WriteBytes(dir.path() / "empty" / "a.info", "not signatures\n");
  const Compiled c = CompileClamav(dir, {"empty"});
  EXPECT_EQ(c.errors, std::vector<std::string>{kNothingLeft});
  EXPECT_FALSE(fs::exists(dir.path() / "set.vdf"));
}

}  // namespace

namespace {

using qz::test::kOutside;

Compiled CompileOutside(const ScratchDir& dir, const std::vector<fs::path>& paths, bool strict = false) {
  return qz::test::CompilePublished(dir.path() / "set.vdf", paths, {}, strict);
}

TEST(OutsideDatabases, TheFreshclamTestContainersCompile) {
  REQUIRE_OUTSIDE_SET();
  for (int i = 1; i <= 6; ++i) {
    ScratchDir dir;
    const fs::path cvd = kOutside / "freshclam_testfiles" / ("test-" + std::to_string(i) + ".cvd");
    const Compiled c = CompileOutside(dir, {cvd});
    if (i <= 2) {
      // The first two hold only an end-of-life notice for old engines, so
      // nothing is left to compile: the compile says so and writes nothing.
      EXPECT_EQ(c.errors, std::vector<std::string>{kNothingLeft}) << cvd;
      EXPECT_FALSE(fs::exists(dir.path() / "set.vdf"));
      continue;
    }
    EXPECT_EQ(c.errors, std::vector<std::string>{}) << cvd;
    Engine engine;
    qze::EngineInitRequest answer{};
    ASSERT_EQ(engine.Init({dir.File("set.vdf")}, nullptr, &answer), 0) << cvd;
    EXPECT_EQ(answer.dwVdfVersion, static_cast<uint32_t>(i) << 24) << cvd;
    EXPECT_EQ(answer.wVdfYear, 2021);
  }
}

// Every signature of pe_allmatch/alert-sigs of a kind the engine matches
// finds test.exe alone (with weak-sigs beside it); the others are counted
// as skipped by kind.
TEST(OutsideDatabases, EveryAlertSignatureOfASupportedKindAloneFindsTheTestProgram) {
  REQUIRE_OUTSIDE_SET();
  const fs::path base = kOutside / "pe_allmatch";
  std::vector<fs::path> files(fs::directory_iterator(base / "alert-sigs"), fs::directory_iterator());
  std::sort(files.begin(), files.end());
  size_t found = 0, skipped = 0;
  for (const fs::path& file : files) {
    ScratchDir dir;
    const Compiled c = CompileOutside(dir, {file, base / "weak-sigs"});
    const bool none_compiled = std::any_of(c.report.begin(), c.report.end(), [&](const std::string& r) {
      return r.starts_with(file.extension().string().substr(1) + ": 0 compiled, 1 skipped");
    });
    if (none_compiled) {
      ++skipped;
      continue;
    }
    ASSERT_EQ(c.errors, std::vector<std::string>{}) << file;
    const std::string name = Finding(dir, qz::ReadBytes((base / "test.exe").wstring()));
    ++found;
    EXPECT_EQ(name, file.stem().stem().string().substr(0, 31)) << file;
  }
  // Bytecode, YARA and icons are what the engine cannot match; the eight
  // signatures at version information strings (VI) and the six import
  // table hashes find it.
  EXPECT_EQ(skipped, 10u);
  EXPECT_EQ(found, 74u);
}

// The import table hashes find the program and not a copy that imports
// one library under another name.
TEST(OutsideDatabases, ImportTableHashesFindOnlyThatImportTable) {
  REQUIRE_OUTSIDE_SET();
  const fs::path base = kOutside / "pe_allmatch";
  ScratchDir dir;
  const Compiled c = CompileOutside(dir, {base / "alert-sigs" / "Test.GenSig.IMP_1of6_MD5_FIXED.UNOFFICIAL.imp"});
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  const std::string program = qz::ReadBytes((base / "test.exe").wstring());
  EXPECT_EQ(Finding(dir, program), "Test.GenSig.IMP_1of6_MD5_FIXED");
  std::string renamed = program;
  size_t libraries = 0;
  for (size_t at = 0; (at = renamed.find("msvcrt.dll", at)) != std::string::npos; ++at, ++libraries) {
    renamed[at + 5] = 'x';
  }
  ASSERT_GT(libraries, 0u);
  EXPECT_EQ(Finding(dir, renamed), "");
}

// The two SEx signatures, which the published format defines as matching
// anywhere inside section x, compile and find the program.
TEST(OutsideDatabases, TheSectionWholeSignaturesOfBrokenSigsCompile) {
  REQUIRE_OUTSIDE_SET();
  const fs::path base = kOutside / "pe_allmatch";
  ScratchDir dir;
  const Compiled c = CompileOutside(dir, {base / "broken-sigs"}, true);
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  EXPECT_EQ(c.report, std::vector<std::string>{"ndb: 2 compiled"});
  EXPECT_NE(Finding(dir, qz::ReadBytes((base / "test.exe").wstring())), "");
}

}  // namespace
