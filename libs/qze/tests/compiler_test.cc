// The definition compiler: the hex notation's translation, and the lines it
// refuses, reported with file and line, without any output written.
#include <gtest/gtest.h>

#include <filesystem>

#include "compiler/definition_writer.h"
#include "compiler/hex_pattern.h"
#include "engine_fixture.h"

namespace qze::compiler {
namespace {

namespace fs = std::filesystem;

TEST(HexPattern, TranslatesEachNotation) {
  struct Case {
    const char* hex;
    const char* expression;
    uint64_t min;
    std::optional<uint64_t> max;
  };
  const Case cases[] = {
      {"4D5a", "\\x4d\\x5a", 2, 2},
      {"4d??5a", "\\x4d.\\x5a", 3, 3},
      {"4d5?5a", "\\x4d[\\x50-\\x5f]\\x5a", 3, 3},
      {"4d?a5a", "\\x4d[\\x0a\\x1a\\x2a\\x3a\\x4a\\x5a\\x6a\\x7a\\x8a\\x9a\\xaa\\xba\\xca\\xda\\xea\\xfa]\\x5a", 3,
       3},
      {"4d5a*0102", "\\x4d\\x5a.*\\x01\\x02", 4, std::nullopt},
      {"4d5a{3}0102", "\\x4d\\x5a.{3}\\x01\\x02", 7, 7},
      {"4d5a{2-5}0102", "\\x4d\\x5a.{2,5}\\x01\\x02", 6, 9},
      {"4d5a{-5}0102", "\\x4d\\x5a.{0,5}\\x01\\x02", 4, 9},
      {"4d5a{2-}0102", "\\x4d\\x5a.{2,}\\x01\\x02", 6, std::nullopt},
      {"4d5a[1-2]0102", "\\x4d\\x5a.{1,2}\\x01\\x02", 5, 6},
      {"4d5a(01|0203)04", "\\x4d\\x5a(?:\\x01|\\x02\\x03)\\x04", 4, 5},
      {"4d5a!(01|02)04", "\\x4d\\x5a[^\\x01\\x02]\\x04", 4, 4},
  };
  for (const auto& c : cases) {
    BodyPattern p;
    std::string error;
    ASSERT_TRUE(TranslateHexPattern(c.hex, &p, &error)) << c.hex << ": " << error;
    EXPECT_EQ(p.expression, c.expression) << c.hex;
    EXPECT_EQ(p.minLength, c.min) << c.hex;
    EXPECT_EQ(p.maxLength, c.max) << c.hex;
  }
}

TEST(DefinitionWriter, NamesThePartsOfASplitSet) {
  EXPECT_EQ(SplitPartName(L"dir/norquel.vdf", 2), L"dir/norquel2.vdf");
  EXPECT_EQ(SplitPartName(L"a.b/set", 0), L"a.b/set0");
}

// Each source holds one bad line among good ones; the compile fails naming
// the source and the line, and leaves no file behind.
TEST(Compiler, RefusesLinesItCannotReadAndWritesNothing) {
  const std::string meta = qz::test::kTestMetadata;
  const std::string good_bodies = "Test/Good:0:*:0102030405\n";
  struct Case {
    std::string metadata, hashes, bodies;
    std::string expected;  // the start of the first message
  };
  const Case cases[] = {
      {meta, "", good_bodies + "# comment\nTest/Bad:0:*:01020g\n", "bodies.txt:3: bad hex pattern"},
      {meta, "", good_bodies + "Test/Bad:0:*:0102{3-1}0304\n", "bodies.txt:2: bad hex pattern"},
      {meta, "", good_bodies + "Test/Bad:0:*:*01020304\n", "bodies.txt:2: bad hex pattern"},
      {meta, "", good_bodies + "Test/Bad:0:*:01{4}\n", "bodies.txt:2: bad hex pattern"},
      {meta, "", good_bodies + "Test/Bad:0:*:01??\n", "bodies.txt:2: bad hex pattern"},
      {meta, "", good_bodies + "Test/Bad:0:*:0102(03|)04\n", "bodies.txt:2: bad hex pattern"},
      {meta, "", good_bodies + "Test/Bad:8:*:01020304\n", "bodies.txt:2: unsupported target"},
      {meta, "", good_bodies + "Test/Bad:0:$1:01020304\n", "bodies.txt:2: unsupported offset"},
      {meta, "", good_bodies + "Test/Bad:0:EP*3:01020304\n", "bodies.txt:2: unsupported offset"},
      {meta, "", good_bodies + "Test/Bad:0:*:0102(L)0304\n", "bodies.txt:2: bad hex pattern"},
      {meta, "", good_bodies + "Test/Bad:0:*\n", "bodies.txt:2: a body signature is"},
      {meta, "44d88612fea8a8f36de82e1278abb02:68:Test/Bad\n", good_bodies, "hashes.txt:1: not an MD5"},
      {meta, "44d88612fea8a8f36de82e1278abb02f:x:Test/Bad\n", good_bodies, "hashes.txt:1: the size"},
      {meta, "44d88612fea8a8f36de82e1278abb02f:68\n", good_bodies, "hashes.txt:1: a hash signature is"},
      {meta + "colour blue\n", "", good_bodies, "meta.txt:4: unknown statement"},
      {meta + "date 2024-02-30\n", "", good_bodies, "meta.txt:4: date"},
      {meta + "version 1.2.3\n", "", good_bodies, "meta.txt:4: version"},
      {meta + "fup 1\n", "", good_bodies, "meta.txt:4: given twice"},
      {meta + "extensions TOOLONGEXTENSION1\n", "", good_bodies, "meta.txt:4: an extension"},
      {meta + "repair Test/Good cut restore 3 from x to 0\n", "", good_bodies, "meta.txt:4: repair"},
      {meta + "detection Test/Missing code\n", "", good_bodies, "meta.txt:4: no signature is named"},
      {meta + "repair Test/HashOnly cut\n", "0123456789abcdef0123456789abcdef:5:Test/HashOnly\n", good_bodies,
       "meta.txt:4: a repair needs a body signature"},
      {meta + "repair Test/Good boot track 0 head 0 sector 7\n", "", good_bodies,
       "meta.txt:4: a repair needs a boot signature"},
      {meta + "repair Test/Boot cut\n", "", good_bodies + "Test/Boot:boot:0:01020304\n",
       "meta.txt:4: a repair needs a body signature"},
      {meta + "repair Test/Good boot track 0 head 0 sector 0\n", "", good_bodies, "meta.txt:4: repair"},
      {"date 2024-01-01\n", "", good_bodies, "metadata: no version"},
      {meta, "", good_bodies + "Test/TooBig:0:*:0102{99999999}0304\n",
       "bodies.txt:2: bad hex pattern: a gap of more than 32767 bytes"},
      {meta, "", good_bodies + "Test/TooBig:0:0:4d5a{-800}20{-800}e0\n",
       "bodies.txt:2: the matcher cannot compile this pattern: Pattern is too large"},
  };
  for (const auto& c : cases) {
    qz::ScratchDir dir;
    const auto messages = qz::test::CompileSet(dir, c.metadata, c.hashes, c.bodies, "out.vdf");
    ASSERT_FALSE(messages.empty()) << c.expected;
    const std::string first = messages.front();
    const std::string located = first.substr(first.rfind('/', first.find(':')) + 1);
    EXPECT_EQ(located.substr(0, c.expected.size()), c.expected) << first;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      files += name != "meta.txt" && name != "hashes.txt" && name != "bodies.txt";
    }
    EXPECT_EQ(files, 0u) << c.expected;
  }
}

TEST(Compiler, ReplacesAnExistingOutputWhole) {
  qz::ScratchDir dir;
  qz::WriteBytes(dir.path() / "out.vdf", "an older definition file");
  ASSERT_EQ(qz::test::CompileSet(dir, qz::test::kTestMetadata, "", "Test/Good:0:*:0102030405\n", "out.vdf"),
            std::vector<std::string>{});
  qz::test::Engine engine;
  EXPECT_EQ(engine.Init({dir.File("out.vdf")}), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace qze::compiler
