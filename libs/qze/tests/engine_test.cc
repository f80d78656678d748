// The engine library through QzeProc, loaded as the program loads it, with
// definition sets that the tests compile themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine_fixture.h"
#include "fixtures/program_fixtures.h"
#include "format/definition_format.h"
#include "platform/errors.h"
#include "platform/little_endian.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// One body signature per notation, each with its own name.
constexpr char kBodies[] =
    "Test/Plain:0:*:deadbeefcafe\n"
    "Test/AnyByte:0:*:aabb??ccdd\n"
    "Test/HighNibble:0:*:a1a2b?c1c2\n"
    "Test/LowNibble:0:*:d1d2?5e1e2\n"
    "Test/Star:0:*:f1f2*f3f4\n"
    "Test/Gap:0:*:0102{2}0304\n"
    "Test/Range:0:*:1112{1-3}1314\n"
    "Test/UpTo:0:*:2122{-2}2324\n"
    "Test/AtLeast:0:*:3132{2-}3334\n"
    "Test/Brackets:0:*:3536[1-2]3738\n"
    "Test/Alternative:0:*:4142(43|4445)4647\n"
    "Test/Negated:0:*:5152!(53|54)5556\n"
    "Test/At8:0:8:6162636465\n"
    "Test/At8To10:0:8,2:7172737475\n"
    "Test/VariableAt4:0:4:e5e6{0-2}e7e8\n"
    "Test/AtEnd:0:EOF-4:81828384\n"
    "Test/PeOnly:1:*:9192939495\n"
    "Test/ElfOnly:6:*:a5a6a7a8a9\n";

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// A DOS header whose e_lfanew points at a PE signature right behind it.
std::string PeHeader() {
  std::string h = "MZ" + Zeros(0x3A) + Unhex("40000000") + "PE" + Zeros(2);
  return h + Zeros(16);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CompileSet(dir_, kTestMetadata, "", kBodies, "set.vdf"), std::vector<std::string>{});
    ASSERT_EQ(engine_.Init({dir_.File("set.vdf")}), 0);
  }

  // The detection name the engine reports for a file of these bytes, or "".
  std::string Detect(std::string_view bytes) {
    WriteBytes(dir_.path() / "sample", bytes);
    const qze::EngineRequest r = engine_.Scan(dir_.File("sample"));
    EXPECT_EQ(r.wStatus, qze::kStatusOk);
    return r.fFound ? r.szDetection : "";
  }

  ScratchDir dir_;
  Engine engine_;
};

TEST_F(EngineTest, EveryNotationMatchesWhatItSaysAndNoMore) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  const std::string pad = Zeros(5);
  const Case cases[] = {
      {pad + Unhex("deadbeefcafe") + pad, "Test/Plain"},
      {pad + Unhex("deadbeefca") + pad, ""},
      {Unhex("aabb00ccdd"), "Test/AnyByte"},
      {Unhex("aabbccdd"), ""},
      {Unhex("a1a2b7c1c2"), "Test/HighNibble"},
      {Unhex("a1a2c7c1c2"), ""},
      {Unhex("d1d2a5e1e2"), "Test/LowNibble"},
      {Unhex("d1d2a6e1e2"), ""},
      {Unhex("f1f2") + Zeros(3000) + Unhex("f3f4"), "Test/Star"},
      {Unhex("f3f4") + Zeros(10) + Unhex("f1f2"), ""},
      {Unhex("01020000") + Unhex("0304"), "Test/Gap"},
      {Unhex("010200") + Unhex("0304"), ""},
      {Unhex("0102000000") + Unhex("0304"), ""},
      {Unhex("111200") + Unhex("1314"), "Test/Range"},
      {Unhex("1112000000") + Unhex("1314"), "Test/Range"},
      {Unhex("1112") + Unhex("1314"), ""},
      {Unhex("111200000000") + Unhex("1314"), ""},
      {Unhex("2122") + Unhex("2324"), "Test/UpTo"},
      {Unhex("21220000") + Unhex("2324"), "Test/UpTo"},
      {Unhex("2122000000") + Unhex("2324"), ""},
      {Unhex("31320000") + Unhex("3334"), "Test/AtLeast"},
      {Unhex("3132") + Zeros(500) + Unhex("3334"), "Test/AtLeast"},
      {Unhex("313200") + Unhex("3334"), ""},
      {Unhex("35360000") + Unhex("3738"), "Test/Brackets"},
      {Unhex("3536000000") + Unhex("3738"), ""},
      {Unhex("4142434647"), "Test/Alternative"},
      {Unhex("414244454647"), "Test/Alternative"},
      {Unhex("4142444647"), ""},
      {Unhex("5152575556"), "Test/Negated"},
      {Unhex("5152535556"), ""},
      {Zeros(8) + Unhex("6162636465"), "Test/At8"},
      {Zeros(7) + Unhex("6162636465"), ""},
      {Zeros(9) + Unhex("6162636465"), ""},
      {Zeros(10) + Unhex("7172737475"), "Test/At8To10"},
      {Zeros(7) + Unhex("7172737475"), ""},
      {Zeros(11) + Unhex("7172737475"), ""},
      {Zeros(4) + Unhex("e5e600e7e8"), "Test/VariableAt4"},
      {Zeros(5) + Unhex("e5e600e7e8"), ""},
      {Zeros(20) + Unhex("81828384"), "Test/AtEnd"},
      {Zeros(20) + Unhex("8182838400"), ""},
      {PeHeader() + Unhex("9192939495"), "Test/PeOnly"},
      {Zeros(80) + Unhex("9192939495"), ""},
      {Unhex("7f454c46") + Zeros(12) + Unhex("a5a6a7a8a9"), "Test/ElfOnly"},
      {PeHeader() + Unhex("a5a6a7a8a9"), ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Detect(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(EngineTest, FindsSignaturesAcrossReadBoundariesAndAtTheEndOfLargeFiles) {
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    size_t size;
    size_t at;
    std::string signature;
    const char* expected;
  };
  const Case cases[] = {
      {3 * kMiB, kMiB - 3, Unhex("deadbeefcafe"), "Test/Plain"},
      {5 * kMiB + 17, 4 * kMiB - 1, Unhex("deadbeefcafe"), "Test/Plain"},
      {3 * kMiB, 3 * kMiB - 4, Unhex("81828384"), "Test/AtEnd"},
      {3 * kMiB, 3 * kMiB - 5, Unhex("81828384"), ""},
  };
  for (const auto& c : cases) {
    std::string bytes = Zeros(c.size);
    bytes.replace(c.at, c.signature.size(), c.signature);
    EXPECT_EQ(Detect(bytes), c.expected) << c.size << " " << c.at;
  }
  // The two halves of a signature far apart, in different reads.
  std::string bytes = Zeros(3 * kMiB);
  bytes.replace(100, 2, Unhex("f1f2"));
  bytes.replace(2 * kMiB + 7, 2, Unhex("f3f4"));
  EXPECT_EQ(Detect(bytes), "Test/Star");
}

// Files of 8 MiB and more are matched in segments of 2 MiB on several
// threads; what they find is what a front-to-back scan finds.
TEST_F(EngineTest, LargeFilesGiveTheSameFindingsInSegments) {
  constexpr size_t kMiB = 1 << 20;
  constexpr size_t kSize = 21 * kMiB;
  struct Placed {
    size_t at;
    std::string bytes;
  };
  struct Case {
    std::vector<Placed> placed;
    const char* expected;
  };
  const Case cases[] = {
      {{{4 * kMiB - 3, Unhex("deadbeefcafe")}}, "Test/Plain"},
      {{{8 * kMiB - 1, Unhex("deadbeefcafe")}}, "Test/Plain"},
      {{{10 * kMiB - 2, Unhex("deadbeefcafe")}}, "Test/Plain"},
      {{{12 * kMiB - 2, Unhex("11120000001314")}}, "Test/Range"},
      {{{kSize - 4, Unhex("81828384")}}, "Test/AtEnd"},
      {{{kSize - 5, Unhex("81828384")}}, ""},
      {{{8, Unhex("6162636465")}}, "Test/At8"},
      {{{100, Unhex("f1f2")}, {17 * kMiB, Unhex("f3f4")}}, "Test/Star"},
      // The match that ends first wins, wherever the segments are.
      {{{2 * kMiB, Unhex("deadbeefcafe")}, {15 * kMiB, Unhex("aabb00ccdd")}}, "Test/Plain"},
      {{{2 * kMiB, Unhex("aabb00ccdd")}, {15 * kMiB, Unhex("deadbeefcafe")}}, "Test/AnyByte"},
      {{{20 * kMiB, Unhex("aabb00ccdd")}, {100, Unhex("f1f2")}, {10 * kMiB, Unhex("f3f4")}}, "Test/Star"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::string bytes = Zeros(kSize);
    for (const auto& p : c.placed) bytes.replace(p.at, p.bytes.size(), p.bytes);
    EXPECT_EQ(Detect(bytes), c.expected) << c.placed.size() << " " << (c.placed.empty() ? 0 : c.placed[0].at);
  }
}

// Large files scanned at once from several threads share the context's
// segment workers; each answer is the file's own.
TEST_F(EngineTest, SeveralLargeFilesAreMatchedInSegmentsAtOnce) {
  constexpr size_t kMiB = 1 << 20;
  const struct {
    size_t at;
    const char* hex;
    const char* expected;
  } files[] = {
      {1 * kMiB, "deadbeefcafe", "Test/Plain"},
      {9 * kMiB - 2, "aabb00ccdd", "Test/AnyByte"},
      {17 * kMiB - 3, "a1a2b0c1c2", "Test/HighNibble"},
      {0, "", ""},
      {19 * kMiB, "1112000000001314", ""},  // a gap too long for the range
      {20 * kMiB - 4, "81828384", "Test/AtEnd"},
  };
  std::vector<std::wstring> paths;
  for (size_t i = 0; i < std::size(files); ++i) {
    std::string bytes = Zeros(20 * kMiB);
    const std::string placed = Unhex(files[i].hex);
    bytes.replace(files[i].at, placed.size(), placed);
    WriteBytes(dir_.path() / ("large" + std::to_string(i)), bytes);
    paths.push_back(dir_.File("large" + std::to_string(i)));
  }
  std::vector<std::string> found(3 * std::size(files));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < std::size(files); ++k) {
        const size_t i = (k + 2 * t) % std::size(files);  // each thread in another order
        const qze::EngineRequest r = engine_.Scan(paths[i]);
        found[t * std::size(files) + i] = r.fFound ? r.szDetection : "";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < 3; ++t) {
    for (size_t i = 0; i < std::size(files); ++i)
      EXPECT_EQ(found[t * std::size(files) + i], files[i].expected) << i;
  }
}

// When every pattern with an unbounded gap begins with enough exact bytes,
// that beginning is looked for with the others, and the stream of those
// patterns runs only from where it first matched.
TEST(EngineStreamPatterns, RunFromTheirFirstPrefilterMatchOn) {
  ScratchDir dir;
  ASSERT_EQ(CompileSet(dir, kTestMetadata, "",
                       "Test/Bounded:0:*:b1b2b3b4b5\n"
                       "Test/Gated:0:*:c1c2c3c4*c5c6\n"
                       "Test/GatedAtEnd:0:EOF-10:d1d2d3d4{2-}d5d6\n",
                       "set.vdf"),
            std::vector<std::string>{});
  Engine engine;
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);
  constexpr size_t kMiB = 1 << 20;
  struct Placed {
    size_t at;
    std::string bytes;
  };
  struct Case {
    size_t size;
    std::vector<Placed> placed;
    const char* expected;
  };
  const Case cases[] = {
      {100, {{10, Unhex("c1c2c3c4")}, {50, Unhex("c5c6")}}, "Test/Gated"},
      {100, {{10, Unhex("c1c2c3c4")}}, ""},
      {100, {{10, Unhex("c5c6")}, {50, Unhex("c1c2c3c4")}}, ""},
      {100, {{90, Unhex("d1d2d3d40000d5d6")}}, "Test/GatedAtEnd"},
      {100, {{89, Unhex("d1d2d3d40000d5d6")}}, ""},
      {3 * kMiB, {{kMiB - 2, Unhex("c1c2c3c4")}, {2 * kMiB, Unhex("c5c6")}}, "Test/Gated"},
      {3 * kMiB,
       {{2 * kMiB, Unhex("c1c2c3c4")}, {2 * kMiB + 9, Unhex("b1b2b3b4b5")}, {3 * kMiB - 2, Unhex("c5c6")}},
       "Test/Bounded"},
      {21 * kMiB, {{8 * kMiB - 1, Unhex("c1c2c3c4")}, {20 * kMiB, Unhex("c5c6")}}, "Test/Gated"},
      {21 * kMiB, {{5 * kMiB, Unhex("c5c6")}, {9 * kMiB, Unhex("c1c2c3c4")}}, ""},
      {21 * kMiB, {{21 * kMiB - 10, Unhex("d1d2d3d4000000d5d6")}}, "Test/GatedAtEnd"},
      {21 * kMiB,
       {{4 * kMiB, Unhex("c1c2c3c4")}, {12 * kMiB, Unhex("b1b2b3b4b5")}, {6 * kMiB, Unhex("c5c6")}},
       "Test/Gated"},
  };
  for (const auto& c : cases) {
    std::string bytes = Zeros(c.size);
    for (const auto& p : c.placed) bytes.replace(p.at, p.bytes.size(), p.bytes);
    WriteBytes(dir.path() / "sample", bytes);
    const qze::EngineRequest r = engine.Scan(dir.File("sample"));
    EXPECT_EQ(r.fFound ? std::string(r.szDetection) : "", c.expected) << c.size << " " << c.placed[0].at;
  }
}

TEST_F(EngineTest, FileThatCannotBeOpenedOrReadHasItsStatus) {
  qze::EngineRequest r = engine_.Scan(dir_.File("missing"));
  EXPECT_EQ(r.wStatus, qze::kStatusCannotOpen);
  EXPECT_EQ(r.wOsError, qz::platform::kErrFileNotFound);
  EXPECT_EQ(r.dwWarnings, 0u);
  EXPECT_EQ(r.fFound, 0u);

  fs::create_directory(dir_.path() / "directory");
  r = engine_.Scan(dir_.File("directory"));
  EXPECT_EQ(r.wStatus, qze::kStatusReadError);
  EXPECT_NE(r.wOsError, 0);

  // Read no further than the size it has: a device without an end ends.
  r = engine_.Scan(L"/dev/zero");
  EXPECT_EQ(r.wStatus, qze::kStatusOk);
  EXPECT_EQ(r.fFound, 0u);
}

// The open file is what is scanned, not what its path names by the time
// of the scan; only the bytes up to the size given are read.
TEST_F(EngineTest, AnOpenFileIsScannedAsItWasOpened) {
  constexpr uint64_t kMiB = 1 << 20;
  const std::string virus = Unhex("deadbeefcafe");
  struct Case {
    std::string bytes;
    uint64_t size;  // given to the engine
    const char* expected;
  } cases[] = {
      {"head " + virus, 11, "Test/Plain"},
      {"head " + virus, 8, ""},                                 // the signature lies past the size
      {Zeros(20 * kMiB) + virus, 20 * kMiB + 6, "Test/Plain"},  // matched in segments
  };
  const fs::path sample = dir_.path() / "sample";
  for (const auto& c : cases) {
    WriteBytes(sample, c.bytes);
    const int fd = open(sample.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriteBytes(dir_.path() / "clean", "nothing here");
    fs::rename(dir_.path() / "clean", sample);
    const qze::EngineRequest r = engine_.ScanOpen(dir_.File("sample"), fd, c.size);
    close(fd);
    EXPECT_EQ(r.wStatus, qze::kStatusOk) << c.size;
    EXPECT_EQ(r.fFound ? std::string(r.szDetection) : "", c.expected) << c.size;
    EXPECT_EQ(engine_.Scan(dir_.File("sample")).fFound, 0u);
  }
  const qze::EngineRequest bad = engine_.ScanOpen(dir_.File("sample"), -1, 10);
  EXPECT_EQ(bad.wStatus, qze::kStatusReadError);
  EXPECT_EQ(bad.fFound, 0u);
}

// Bytes in memory are scanned as a file of those bytes would be, under the
// name given, which is never opened.
TEST_F(EngineTest, BytesInMemoryAreScannedAsTheFileOfThem) {
  constexpr uint64_t kMiB = 1 << 20;
  const std::string virus = Unhex("deadbeefcafe");
  const std::string cases[] = {"head " + virus, "nothing here", "", Zeros(20 * kMiB) + virus};
  const fs::path sample = dir_.path() / "sample";
  for (const std::string& bytes : cases) {
    WriteBytes(sample, bytes);
    const qze::EngineRequest file = engine_.Scan(dir_.File("sample"));
    uint16_t rc = 99;
    const qze::EngineRequest memory = engine_.ScanMemory(dir_.File("absent"), bytes.data(), bytes.size(), &rc);
    EXPECT_EQ(rc, file.wStatus) << bytes.size();
    EXPECT_EQ(memory.wStatus, file.wStatus) << bytes.size();
    EXPECT_EQ(memory.fFound, file.fFound) << bytes.size();
    EXPECT_STREQ(memory.szDetection, file.szDetection) << bytes.size();
    EXPECT_EQ(memory.dwWarnings, file.dwWarnings) << bytes.size();
  }
  uint16_t rc = 0;
  engine_.ScanMemory(dir_.File("absent"), nullptr, 10, &rc);
  EXPECT_EQ(rc, qze::kResultBadRequest) << "no bytes where some are said to be";
}

TEST_F(EngineTest, FileWithoutReadAccessWarns) {
  if (geteuid() == 0) GTEST_SKIP() << "access rights do not stop root";
  WriteBytes(dir_.path() / "locked", "x");
  chmod((dir_.path() / "locked").c_str(), 0);
  const qze::EngineRequest r = engine_.Scan(dir_.File("locked"));
  EXPECT_EQ(r.wStatus, qze::kStatusCannotOpen);
  EXPECT_EQ(r.wOsError, qz::platform::kErrAccessDenied);
  EXPECT_EQ(r.dwWarnings, qze::kWarnAccessDenied);
}

TEST(EngineHashes, LookedUpByFileSize) {
  ScratchDir dir;
  const std::string a = "first sample", b = "second sample", c = "third sample!", d = "fourth";
  const std::string large(17 << 20, 'L');  // hashed while its body patterns run in segments
  auto digest = [](const char* name, const std::string& data) {
    std::string out;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_get_digestbyname(name), nullptr);
    for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  };
  const std::string source = digest("MD5", a) + ":" + std::to_string(a.size()) + ":Test/HashMd5\n" +
                             digest("SHA1", b) + ":" + std::to_string(b.size() + 1) + ":Test/HashSha1WrongSize\n" +
                             digest("SHA256", c) + ":*:Test/HashSha256AnySize\n" + digest("SHA1", d) + ":" +
                             std::to_string(d.size()) + ":Test/HashSha1\n" + digest("SHA256", large) + ":" +
                             std::to_string(large.size()) + ":Test/HashLarge\n";
  ASSERT_EQ(CompileSet(dir, kTestMetadata, source, "Test/Body:0:*:fefefefe\n", "set.vdf"),
            std::vector<std::string>{});
  struct Case {
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      {a, "Test/HashMd5"},           {d, "Test/HashSha1"}, {large, "Test/HashLarge"}, {b, ""},
      {c, "Test/HashSha256AnySize"}, {a + "x", ""},
  };
  // A file that its group may write is read into memory, not mapped: the
  // same answers either way.
  for (const auto mode : {fs::perms(0644), fs::perms(0664)}) {
    fs::permissions(dir.path() / "set.vdf", mode);
    Engine engine;
    ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);
    for (const auto& k : cases) {
      WriteBytes(dir.path() / "sample", k.bytes);
      const qze::EngineRequest r = engine.Scan(dir.File("sample"));
      EXPECT_EQ(r.fFound ? std::string(r.szDetection) : "", k.expected) << k.bytes.substr(0, 20);
      EXPECT_EQ(r.wRepairable, 0);
    }
  }
}

std::string ReadFile(const fs::path& path) { return ReadBytes(path.wstring()); }

TEST(EngineInit, AnswersTheDefinitionsVersionDateAndFup) {
  ScratchDir dir;
  ASSERT_EQ(CompileSet(dir, kTestMetadata, "", kBodies, "set.vdf"), std::vector<std::string>{});
  Engine engine;
  qze::EngineInitRequest answer{};
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}, nullptr, &answer), 0);
  // "version 6.7.16.5" prints from the bytes 0x10, 0x07, 0x06, 0x05.
  EXPECT_EQ(answer.dwVdfVersion, 0x05060710u);
  EXPECT_EQ(answer.wVdfYear, 2024);
  EXPECT_EQ(answer.bVdfMonth, 2);
  EXPECT_EQ(answer.bVdfDay, 29);
  EXPECT_EQ(answer.dwFup, 42u);
}

TEST(EngineInit, RefusesDamagedMissingAndForeignFiles) {
  ScratchDir dir;
  ASSERT_EQ(CompileSet(dir, kTestMetadata, "", kBodies, "good.vdf"), std::vector<std::string>{});
  const std::string good = ReadFile(dir.path() / "good.vdf");
  auto patched = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;  // written under the name unless it is "missing"
    uint16_t expected;
  };
  const Case cases[] = {
      {"missing", "", qze::kInitCannotOpen},
      {"empty", "", qze::kInitDestroyed},
      {"header-only", good.substr(0, 96), qze::kInitDestroyed},
      {"short-header", good.substr(0, 50), qze::kInitDestroyed},
      {"truncated", good.substr(0, good.size() - 1), qze::kInitDestroyed},
      {"longer", good + "x", qze::kInitDestroyed},
      {"payload-flipped", patched(good.size() / 2, static_cast<char>(good[good.size() / 2] ^ 1)),
       qze::kInitDestroyed},
      {"header-flipped", patched(20, static_cast<char>(good[20] ^ 1)), qze::kInitDestroyed},
      {"not-a-vdf", patched(0, 'X'), qze::kInitDestroyed},
      {"version-2", patched(8, 2), qze::kInitWrongVersion},
      {"version-4", patched(8, 4), qze::kInitWrongVersion},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) != "missing") WriteBytes(dir.path() / c.name, c.bytes);
    Engine engine;
    EXPECT_EQ(engine.Init({dir.File(c.name)}), c.expected) << c.name;
  }
  fs::create_directory(dir.path() / "directory");
  Engine engine;
  EXPECT_EQ(engine.Init({dir.File("directory")}), qze::kInitCannotRead);
  EXPECT_EQ(engine.Init({}), qze::kInitCannotOpen);
  // After a refused init the context is not ready.
  qze::VirusNameList names{};
  EXPECT_EQ(engine.Call(&names, qze::CmdListVirusNames), qze::kResultBadRequest);
}

// The file with its digest made to fit what it now holds.
std::string WithFittingDigest(std::string bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto digest =
      qze::vdf::PartDigest(std::span(b, qze::vdf::kDigestOffset),
                           std::span(b + qze::vdf::kHeaderSize, bytes.size() - qze::vdf::kHeaderSize));
  std::copy(digest.begin(), digest.end(), bytes.begin() + qze::vdf::kDigestOffset);
  return bytes;
}

// A section of the set, as its table gives it.
qze::vdf::Section FindSection(const std::string& file, qze::vdf::SectionKind kind) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  qze::ByteReader table(std::span(bytes + qze::vdf::kHeaderSize, file.size() - qze::vdf::kHeaderSize));
  std::vector<qze::vdf::Section> sections;
  EXPECT_TRUE(qze::vdf::DecodeSectionTable(&table, &sections));
  for (const auto& sec : sections) {
    if (sec.kind == kind) return sec;
  }
  ADD_FAILURE() << "no section " << static_cast<int>(kind);
  return {};
}

// The file offset of the first byte of a section of the set.
size_t SectionAt(const std::string& file, qze::vdf::SectionKind kind) {
  return qze::vdf::kHeaderSize + FindSection(file, kind).offset;
}

// A mapped file that passed its digest check is remembered in the user's
// cache folder and not hashed again while it stays as it was; a change in
// place, even with the modification time set back, is still destroyed.
TEST(EngineInit, RemembersACheckedFileUntilItChangesInPlace) {
  ScratchDir dir;
  const std::string cache = (dir.path() / "cache").string();
  const char* saved = getenv("XDG_CACHE_HOME");
  const std::string before = saved ? saved : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ASSERT_EQ(CompileSet(dir, kTestMetadata, "", kBodies, "set.vdf"), std::vector<std::string>{});
  const fs::path set = dir.path() / "set.vdf";
  // Only a file settled for a second is remembered.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (int run = 0; run < 2; ++run) {
    Engine engine;
    EXPECT_EQ(engine.Init({dir.File("set.vdf")}), 0) << run;
  }
  EXPECT_TRUE(fs::exists(fs::path(cache) / "qzcls" / "checked-definitions"));
  EXPECT_EQ(fs::status(fs::path(cache) / "qzcls").permissions() & fs::perms::all, fs::perms::owner_all);

  struct stat st {};
  ASSERT_EQ(stat(set.c_str(), &st), 0);
  // The last name's last character, raised: every record still decodes, so
  // only the digest finds the change.
  const std::string bytes = ReadFile(set);
  const off_t at = static_cast<off_t>(SectionAt(bytes, qze::vdf::SectionKind::kNames) +
                                      FindSection(bytes, qze::vdf::SectionKind::kNames).size - 1);
  ASSERT_NE(bytes[at], '~');
  const char raised = '~';
  const int fd = open(set.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &raised, 1, at), 1);
  close(fd);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, set.c_str(), times, 0), 0);
  {
    Engine engine;
    EXPECT_EQ(engine.Init({dir.File("set.vdf")}), qze::kInitDestroyed);
  }
  if (saved) {
    setenv("XDG_CACHE_HOME", before.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

// Hash tables and names are used where they lie, so loading refuses what
// the lookups depend on: order, width and index range, names one after
// another.
TEST(EngineInit, RefusesHashTablesAndNamesThatLookupsCannotTrust) {
  ScratchDir dir;
  // Two MD5 signatures of 32-bit sizes: the records after the section's
  // 32-byte head, 24 bytes each (size, digest, detection).
  ASSERT_EQ(CompileSet(dir, kTestMetadata,
                       "00000000000000000000000000000001:5:Test/A\n00000000000000000000000000000002:6:Test/B\n",
                       kBodies, "set.vdf"),
            std::vector<std::string>{});
  const std::string good = ReadBytes(dir.File("set.vdf"));
  const size_t records = SectionAt(good, qze::vdf::SectionKind::kHashSignatures) + qze::vdf::kHashSectionPrefix;
  const size_t names = SectionAt(good, qze::vdf::SectionKind::kNames);
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string file = good;
    file.replace(at, bytes.size(), bytes);
    return WithFittingDigest(file);
  };
  struct Case {
    const char* what;
    std::string file;
    uint16_t expected;
  };
  const Case cases[] = {
      {"as compiled", WithFittingDigest(good), 0},
      {"sizes out of order", patched(records, std::string("\x07\0\0\0", 4)), qze::kInitDestroyed},
      {"a 32-bit size of the wide tables", patched(records, "\xff\xff\xff\xff"), qze::kInitDestroyed},
      {"a detection out of range", patched(records + 20, "\xff\0\0\0"), qze::kInitDestroyed},
      {"a name offset one off", patched(names, std::string(1, static_cast<char>(good[names] + 1))),
       qze::kInitDestroyed},
  };
  for (const auto& c : cases) {
    WriteBytes(dir.path() / "bad.vdf", c.file);
    Engine engine;
    EXPECT_EQ(engine.Init({dir.File("bad.vdf")}), c.expected) << c.what;
  }
}

// Definition files are outside input: whatever a file that carries a right
// digest holds outside the matcher's own database, loading answers 0 or 5
// (6 for the version field) and a scan after it stays inside the records.
void ExpectSurvivesEveryByteChanged(const ScratchDir& dir, const std::string& good, size_t databases,
                                    const std::string& sample) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(good.data());
  const std::span<const uint8_t> payload(bytes + qze::vdf::kHeaderSize, good.size() - qze::vdf::kHeaderSize);
  qze::ByteReader table(payload);
  std::vector<qze::vdf::Section> sections;
  ASSERT_TRUE(qze::vdf::DecodeSectionTable(&table, &sections));
  // The serialised matcher databases are the matcher's own business.
  std::vector<std::pair<size_t, size_t>> skipped = {{qze::vdf::kDigestOffset, qze::vdf::kHeaderSize}};
  for (const auto& sec : sections) {
    const size_t first = qze::vdf::kHeaderSize + sec.offset;
    if (sec.kind == qze::vdf::SectionKind::kBlockDatabase) {
      skipped.emplace_back(first + qze::vdf::kBlockDatabasePrefix, first + sec.size);
    } else if (sec.kind == qze::vdf::SectionKind::kStreamDatabase) {
      skipped.emplace_back(first, first + sec.size);
    } else if (sec.kind == qze::vdf::SectionKind::kMoreBlockDatabases) {
      // Each part: its size (64 bits), then the serialised database.
      for (size_t at = first; at + 8 <= first + sec.size;) {
        const uint64_t size = qz::platform::LoadLe<uint64_t>(std::span(bytes, good.size()), at);
        skipped.emplace_back(at + 8, at + 8 + size);
        at += 8 + size;
      }
    }
  }
  ASSERT_EQ(skipped.size(), databases + 1);
  WriteBytes(dir.path() / "sample", sample);

  for (size_t at = 8; at < good.size(); ++at) {
    if (std::any_of(skipped.begin(), skipped.end(),
                    [&](const auto& range) { return at >= range.first && at < range.second; })) {
      continue;
    }
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    WriteBytes(dir.path() / "bad.vdf", WithFittingDigest(bad));
    Engine engine;
    const uint16_t rc = engine.Init({dir.File("bad.vdf")});
    EXPECT_TRUE(rc == 0 || rc == qze::kInitDestroyed || (at < 10 && rc == qze::kInitWrongVersion))
        << "byte " << at << " gives " << rc;
    if (rc != 0) continue;
    engine.Scan(dir.File("sample"));
    qze::VirusNameList names{};
    qze::ExtensionList extensions{};
    engine.Call(&names, qze::CmdListVirusNames);
    engine.Call(&extensions, qze::CmdListExtensions);
  }
}

TEST(EngineInit, SurvivesEveryByteChangedUnderAValidDigest) {
  ScratchDir dir;
  const std::string metadata = std::string(kTestMetadata) + "extensions EXE COM\n" +
                               "detection Test/Two code suspicious\nrepair Test/One cut restore 2 from 4 to 0\n";
  ASSERT_EQ(
      CompileSet(dir, metadata, "0123456789abcdef0123456789abcdef:5:Test/Hash\n",
                 "Test/One:0:*:01020304\nTest/Two:0:EOF-8:0506{1-3}0708\nTest/Three:0:2:0304*0708\n", "set.vdf"),
      std::vector<std::string>{});
  // Block databases of literals and of whole patterns, and the stream.
  ExpectSurvivesEveryByteChanged(dir, ReadFile(dir.path() / "set.vdf"), 3, Unhex("0102030405060708") + Zeros(3));
}

// The same for the confirmations of literal cores: every operation kind
// before and after a core, caseless and not.
TEST(EngineInit, SurvivesEveryByteChangedInTheConfirmations) {
  ScratchDir dir;
  ASSERT_EQ(CompileSet(dir, kTestMetadata, "",
                       "Test/Before:0:4:01{1-3}(02|0304)6?(B)a1a2a3a4a5a6\n"
                       "Test/After:7:*:6162636465666768!(00|01)?"
                       "?(W)?1{2}71\n",
                       "set.vdf"),
            std::vector<std::string>{});
  ExpectSurvivesEveryByteChanged(dir, ReadFile(dir.path() / "set.vdf"), 1,
                                 Zeros(4) + Unhex("0100036fa1a2a3a4a5a6") + "ABCDEFGH.x-a12q");
}

// The same for the sections of published databases: allowed and section
// hashes, logical signatures and their expressions, program offsets.
TEST(EngineInit, SurvivesEveryByteChangedInThePublishedKinds) {
  ScratchDir dir;
  WriteBytes(dir.path() / "a.ldb",
             "Win.Test.Logical-1;Target:1,NumberOfSections:1-2;(0|1)>1,2&2=0;EP+0:01020304;"
             "S0+4,8:05060708;SL+0:0a0b0c0d\n");
  WriteBytes(dir.path() / "a.mdb", "512:0123456789abcdef0123456789abcdef:Win.Test.Section-1\n");
  WriteBytes(dir.path() / "a.fp", "0123456789abcdef0123456789abcdef:5:Allowed\n");
  WriteBytes(dir.path() / "a.ndb", "Win.Test.Body-1:1:SE0:0e0f1011\n");
  qze::compiler::CompileOptions options;
  for (const char* f : {"a.ldb", "a.mdb", "a.fp", "a.ndb"}) options.clamav.push_back((dir.path() / f).string());
  options.output = (dir.path() / "set.vdf").string();
  ASSERT_EQ(qze::compiler::CompileDefinitions(options), std::vector<std::string>{});
  qz::test::PeLayout layout;
  std::string program = qz::test::PeProgram(layout);
  program.replace(0x200, 8, Unhex("0102030405060708"));
  ExpectSurvivesEveryByteChanged(dir, ReadFile(dir.path() / "set.vdf"), 1, program);
}

TEST(EngineInit, LoadsTheSplitSetAsOneAndOnlyComplete) {
  ScratchDir dir;
  ASSERT_EQ(CompileSet(dir, kTestMetadata, "", kBodies, "norquel.vdf", true), std::vector<std::string>{});
  ASSERT_EQ(CompileSet(dir, "version 1.1.1.1\ndate 2024-01-01\n", "", kBodies, "other.vdf", true),
            std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir.path() / "norquel.vdf"));
  auto part = [&](const char* base, int i) { return dir.File(std::string(base) + std::to_string(i) + ".vdf"); };
  const std::vector<std::wstring> parts = {part("norquel", 0), part("norquel", 1), part("norquel", 2),
                                           part("norquel", 3)};
  {
    Engine engine;
    ASSERT_EQ(engine.Init(parts), 0);
    WriteBytes(dir.path() / "sample", Unhex("00deadbeefcafe00"));
    EXPECT_STREQ(engine.Scan(dir.File("sample")).szDetection, "Test/Plain");
  }
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    uint16_t expected;
  };
  const Case cases[] = {
      {"three of four", {parts[0], parts[1], parts[2]}, qze::kInitDestroyed},
      {"out of order", {parts[1], parts[0], parts[2], parts[3]}, qze::kInitDestroyed},
      {"a part of another set", {parts[0], parts[1], part("other", 2), parts[3]}, qze::kInitDestroyed},
      {"a part missing", {parts[0], parts[1], dir.File("gone.vdf"), parts[3]}, qze::kInitCannotOpen},
      {"one part as a set", {parts[0]}, qze::kInitDestroyed},
  };
  for (const auto& c : cases) {
    Engine engine;
    EXPECT_EQ(engine.Init(c.files), c.expected) << c.what;
  }
}

TEST(EngineCommands, ListsNamesAndExtensionsAndAnswersTheOtherCommands) {
  ScratchDir dir;
  const std::string long_name = "Test/" + std::string(40, 'L');
  const std::string metadata = std::string(kTestMetadata) +
                               "extensions EXE DO? COM\n"
                               "detection Test/Code code\n"
                               "detection Test/Suspicious suspicious\n";
  const std::string bodies =
      "Test/Code:0:*:c0c1c2c3\n"
      "Test/Suspicious:0:*:d0d1d2d3\n" +
      long_name + ":0:*:e0e1e2e3\n";
  ASSERT_EQ(CompileSet(dir, metadata, "", bodies, "set.vdf"), std::vector<std::string>{});
  Engine engine;
  EXPECT_EQ(engine.Call(nullptr, qze::CmdScanFile), qze::kResultBadRequest);  // before init
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);

  qze::VirusNameList names{};
  ASSERT_EQ(engine.Call(&names, qze::CmdListVirusNames), 0);
  std::vector<std::string> listed;
  for (uint32_t i = 0; i < names.dwCount; ++i) {
    listed.emplace_back(reinterpret_cast<const char*>(names.ppNames[i] + 1), names.ppNames[i][0]);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Test/Code", long_name, "Test/Suspicious"}));

  qze::ExtensionList extensions{};
  ASSERT_EQ(engine.Call(&extensions, qze::CmdListExtensions), 0);
  ASSERT_EQ(extensions.wCount, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(extensions.pEntries), 12), "\3EXE\3DO?\3COM");

  struct Case {
    std::string bytes;
    std::string name;
    uint16_t type;
    uint32_t warnings;
  };
  const Case cases[] = {
      {Unhex("c0c1c2c3"), "Test/Code", qze::kDetectionCode, 0},
      {Unhex("d0d1d2d3"), "Test/Suspicious", qze::kDetectionPattern, qze::kWarnMacroVirus},
      {Unhex("e0e1e2e3"), long_name.substr(0, 31), qze::kDetectionPattern, 0},
  };
  for (const auto& c : cases) {
    WriteBytes(dir.path() / "sample", c.bytes);
    const qze::EngineRequest r = engine.Scan(dir.File("sample"));
    EXPECT_EQ(r.fFound, 1u);
    EXPECT_EQ(r.szDetection, c.name);
    EXPECT_EQ(r.wDetectionType, c.type);
    EXPECT_EQ(r.dwWarnings, c.warnings);
  }

  setenv("QZE_DISKS", "", 1);  // no disks: the boot commands are tested with images elsewhere
  uint8_t disks = 0xEE;
  EXPECT_EQ(engine.Call(&disks, qze::CmdHardDiskCount), 0);
  EXPECT_EQ(disks, 0);
  unsetenv("QZE_DISKS");
  qze::MemoryRequest memory{};
  memory.wOne = 1;
  EXPECT_EQ(engine.Call(&memory, qze::CmdScanMemory), 0);
  EXPECT_EQ(uint32_t{memory.fFound}, 0u);  // packed fields are copied, never bound
  qze::BootRequest boot{};
  boot.wDrive = 0;  // A: does not exist here
  EXPECT_EQ(engine.Call(&boot, qze::CmdCheckBoot), 0);
  EXPECT_EQ(uint16_t{boot.wStatus}, qze::kBootStatusCannotRead);
  EXPECT_EQ(uint32_t{boot.fFound}, 0u);
  EXPECT_EQ(engine.Call(nullptr, 9999), qze::kResultNotSupported);
}

std::string g_printed;

int PrintingCallback(uint32_t type, qze::EngineRequest*, void* data) {
  if (type != qze::CbPrintText) return qze::kCallbackFailed;
  g_printed += static_cast<const char*>(data);
  return qze::kCallbackOk;
}

TEST(EngineCommands, DebugBitOneTracesEachFindingThroughTheCallback) {
  ScratchDir dir;
  ASSERT_EQ(CompileSet(dir, kTestMetadata, "", kBodies, "set.vdf"), std::vector<std::string>{});
  Engine engine;
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}, PrintingCallback), 0);
  WriteBytes(dir.path() / "sample", Zeros(8) + Unhex("6162636465"));
  g_printed.clear();
  engine.Scan(dir.File("sample"));
  EXPECT_EQ(g_printed, "");
  ASSERT_EQ(engine.Call(reinterpret_cast<void*>(uintptr_t{0x01}), qze::CmdSetDebugBits), 0);
  engine.Scan(dir.File("sample"));
  EXPECT_EQ(g_printed, "body signature 12 at offset 8\r\n");
}

TEST(EngineShippedDefinitions, DetectTheTestFilesAlsoInsideOtherFiles) {
  ScratchDir dir;
  Engine engine;
  ASSERT_EQ(engine.Init({L"" QZ_SHIPPED_VDF}), 0);
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  ASSERT_EQ(eicar.size(), 68u);
  const fs::path clam = "/usr/share/clamav-testfiles/clam.exe";
  struct Case {
    std::string bytes;
    const char* expected;
  };
  std::vector<Case> cases = {
      {eicar, "Eicar-Test-Signature"},
      {"some text before " + eicar + " and after", "Eicar-Test-Signature"},
      {eicar.substr(0, 67), ""},
      {"nothing to see here", ""},
  };
  if (fs::exists(clam)) {
    const std::string program = ReadFile(clam);
    cases.push_back({program, "W32/Clam-Test-File"});
    cases.push_back({Zeros(1000) + program + Zeros(1000), "W32/Clam-Test-File"});
  }
  for (const auto& c : cases) {
    WriteBytes(dir.path() / "sample", c.bytes);
    const qze::EngineRequest r = engine.Scan(dir.File("sample"));
    EXPECT_EQ(r.fFound ? std::string(r.szDetection) : "", c.expected);
  }
}

}  // namespace
}  // namespace qz::test
