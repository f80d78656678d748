// Packed and embedded programs: the UPX unpacker and the carver of embedded
// programs called directly, and the engine's scan of what lies inside a
// file through QzeProc. Packed programs are made with the UPX of the build
// (tools/setup.sh); without it those tests are skipped.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "engine_fixture.h"
#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "fixtures/zip_fixtures.h"
#include "pe/pe_layout.h"
#include "unpack/embedded_archives.h"
#include "unpack/embedded_programs.h"
#include "unpack/emulation_unpacker.h"
#include "unpack/unpack_helper_client.h"
#include "unpack/upx_decoders.h"
#include "unpack/upx_unpacker.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr char kCorpus[] = "/usr/share/clamav-testfiles";
constexpr char kUpx[] = QZ_UPX_PATH;

// The test virus of these tests: long enough that no packer leaves it whole.
std::string TestVirus(char tag) {
  std::string v = "QZCLS packed test virus ";
  v += tag;
  for (int i = 0; i < 96; ++i) v.push_back(static_cast<char>(i * 37 + tag));
  return v;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return HexOf(std::string(reinterpret_cast<char*>(digest), n));
}

// A PE program of two sections with raw data.
std::string TwoSectionProgram() {
  PeLayout layout;
  layout.sections = {{".text", 0x1000, 0x400}, {".data", 0x1000, 0x200}};
  return PeProgram(layout);
}

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// `program` packed by UPX with `options`; empty when UPX refuses it.
std::string Pack(const ScratchDir& dir, const std::string& program, const std::string& options) {
  const fs::path in = dir.path() / "to-pack.exe", out = dir.path() / "packed.exe";
  WriteBytes(in, program);
  fs::remove(out);
  const std::string command =
      std::string(kUpx) + " -q -f " + options + " -o '" + out.string() + "' '" + in.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return ReadBytes(out.wstring());
}

#define REQUIRE_UPX() \
  if (kUpx[0] == '\0') GTEST_SKIP() << "no UPX in this build (tools/setup.sh installs it)"

std::optional<std::string> Unpack(const std::string& file) {
  const auto image = qze::UnpackUpx(BytesOf(file));
  if (!image) return std::nullopt;
  return std::string(image->begin(), image->end());
}

TEST(UpxUnpacker, RebuildsTheProgramForEveryMethodLevelAndFilter) {
  REQUIRE_UPX();
  ScratchDir dir;
  const std::string program = PackableProgram(TestVirus('a'));
  // The methods, the fastest and the best level, and every call filter UPX
  // applies to i386 code.
  const char* const kOptions[] = {"--nrv2b",
                                  "--nrv2d",
                                  "--nrv2e",
                                  "--lzma",
                                  "-1",
                                  "-9",
                                  "--filter=17",
                                  "--filter=18",
                                  "--filter=19",
                                  "--filter=20",
                                  "--filter=21",
                                  "--filter=22",
                                  "--filter=36",
                                  "--filter=38",
                                  "--filter=70",
                                  "--filter=73",
                                  "--nrv2d --filter=73"};
  for (const char* options : kOptions) {
    const std::string packed = Pack(dir, program, options);
    ASSERT_FALSE(packed.empty()) << options;
    ASSERT_EQ(packed.find(TestVirus('a')), std::string::npos) << options;
    EXPECT_EQ(Unpack(packed), program) << options;
  }
}

// Every byte of the pack header changed in several ways, and the file cut
// short at many lengths: the unpacker answers each within its bounds.
void ExpectDamageIsSurvived(const std::string& packed) {
  const size_t at = packed.find("UPX!");
  ASSERT_NE(at, std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = at; i < at + 32; ++i) {
    for (const int delta : {1, -1, 0x80, 0x55}) {
      std::string damaged = packed;
      damaged[i] = static_cast<char>(damaged[i] + delta);
      Unpack(damaged);
    }
    for (const char value : {'\0', '\xFF'}) {
      std::string damaged = packed;
      damaged[i] = value;
      Unpack(damaged);
    }
  }
  for (size_t n = 0; n < packed.size(); n += 61) Unpack(packed.substr(0, n));
  // A flipped byte in the compressed data.
  for (size_t i = at + 32; i < packed.size(); i += 17) {
    std::string damaged = packed;
    damaged[i] ^= 0x21;
    Unpack(damaged);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(UpxUnpacker, SurvivesADamagedPackHeaderOrData) {
  const fs::path corpus = fs::path(kCorpus) / "clam-upx.exe";
  if (fs::exists(corpus)) ExpectDamageIsSurvived(ReadBytes(corpus.wstring()));
  if (kUpx[0] == '\0') return;
  ScratchDir dir;
  for (const char* method : {"--nrv2b", "--nrv2d", "--nrv2e", "--lzma"}) {
    ExpectDamageIsSurvived(Pack(dir, PackableProgram(TestVirus('b')), method));
  }
}

TEST(UpxDecoders, RefuseStreamsThatEndEarlyOrOverrun) {
  // A literal-only NRV2B stream: a word of flag bits (1 = literal) and the
  // literals, then the end marker would follow.
  std::string stream;
  Append32(&stream, 0xFFFFFFFF);
  stream += std::string(32, 'x');
  std::vector<uint8_t> out(32);
  // 32 literals, then the input ends before the end marker.
  EXPECT_FALSE(qze::DecodeUpxStream(qze::kUpxNrv2bLe32, BytesOf(stream), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(32, 'x'));
  // More literals than room for them.
  std::vector<uint8_t> small(8);
  EXPECT_FALSE(qze::DecodeUpxStream(qze::kUpxNrv2bLe32, BytesOf(stream), small));
  EXPECT_FALSE(qze::DecodeUpxStream(0x7F, BytesOf(stream), out));
  EXPECT_FALSE(qze::DecodeUpxStream(qze::kUpxLzma, BytesOf(std::string("\xFF\xFF", 2)), out));
}

TEST(EmbeddedPrograms, FoundAtAnyOffsetAndAcrossReadBoundaries) {
  const std::string program = TwoSectionProgram();
  std::string file = Random(100'000, 1);
  std::vector<uint64_t> expected;
  for (size_t at : {1000u, 70'001u, 200'003u}) {
    file.resize(at, 'M');  // an 'M' right before the program's "MZ"
    expected.push_back(file.size());
    file += program;
  }
  file += "MZ" + std::string(0x3A, '\0') + "\x00\x20\x00\x00";  // e_lfanew too large
  file += "MZ";                                                 // no header at all
  EXPECT_EQ(qze::FindEmbeddedPrograms(BytesOf(file)), expected);
  // Fed in pieces, a header cut by a piece's end is left for the caller.
  for (size_t piece : {1u, 7u, 4096u, 65'536u}) {
    qze::EmbeddedProgramFinder finder;
    for (size_t at = 0; at < file.size(); at += piece) {
      finder.Look(BytesOf(file).subspan(at, std::min(piece, file.size() - at)), at);
    }
    std::vector<uint64_t> all = finder.found();
    all.insert(all.end(), finder.unchecked().begin(), finder.unchecked().end());
    for (uint64_t at : expected) EXPECT_NE(std::find(all.begin(), all.end(), at), all.end()) << piece;
  }
  // The object's own header is no embedded program.
  EXPECT_TRUE(qze::FindEmbeddedPrograms(BytesOf(program)).empty());
  // Every place within the blocks the search tests at once, and a pair in
  // the last two bytes of every length (cut short: left for the caller).
  for (size_t at = 1; at < 300; ++at) {
    EXPECT_EQ(qze::FindEmbeddedPrograms(BytesOf(std::string(at, 'Z') + program)), std::vector<uint64_t>{at});
    std::string tail(at + 2, 'M');
    tail.back() = 'Z';
    qze::EmbeddedProgramFinder finder;
    finder.Look(BytesOf(tail), 0);
    EXPECT_EQ(finder.unchecked(), std::vector<uint64_t>{at}) << at;
  }
}

TEST(EmbeddedPrograms, AtMostAFixedNumberPerObject) {
  const std::string program = PeProgram();
  std::string file = "data";
  for (int i = 0; i < 50; ++i) file += program;
  EXPECT_EQ(qze::FindEmbeddedPrograms(BytesOf(file)).size(), qze::kMaxEmbeddedPrograms);
}

TEST(EmbeddedPrograms, CarvedToTheEndOfTheLastSectionOrOfTheHeaders) {
  const std::string program = TwoSectionProgram();
  const std::string overlay = "overlay bytes";
  const auto carved = qze::CarveProgram(BytesOf(program + overlay));
  ASSERT_TRUE(carved);
  EXPECT_EQ(carved->size(), program.size());
  // A program whose only section's data lie inside its headers ends with
  // its section table.
  const fs::path clam = fs::path(kCorpus) / "clam.exe";
  if (fs::exists(clam)) {
    const std::string bytes = ReadBytes(clam.wstring());
    const auto whole = qze::CarveProgram(BytesOf(bytes + overlay));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), bytes.size());
  }
  EXPECT_FALSE(qze::CarveProgram(BytesOf(program.substr(0, 0x100))));
}

// Stub code at `address`: XOR-decodes `payload` (stored behind the code)
// into the first section and jumps there, where the payload's first bytes
// are an endless loop.
std::string DecodingStub(const std::string& payload, uint32_t address = 0x402000) {
  std::string body = "\xEB\xFE" + payload;
  std::string code = "\xBE";  // mov esi, the encoded bytes
  Append32(&code, address + 32);
  code += "\xBF";  // mov edi, the first section
  Append32(&code, 0x401000);
  code += "\xB9";  // mov ecx, their length
  Append32(&code, static_cast<uint32_t>(body.size()));
  code += "\x8A\x06\x34\x5A\x88\x07\x46\x47\xE2\xF6";  // decode a byte, loop
  code += "\xB8";                                      // mov eax, the first section; jmp eax
  Append32(&code, 0x401000);
  code += "\xFF\xE0";
  for (char& c : body) c ^= 0x5A;
  return code + body;
}

TEST(EmulationUnpacker, HandsOverTheImageWhenTheStubJumpsIntoWhatItWrote) {
  const std::string payload = TestVirus('e');
  const std::string file = StubProgram(DecodingStub(payload));
  ASSERT_EQ(file.find(payload), std::string::npos);
  std::string image;
  const qze::EmulationResult r = qze::EmulateUnpacking(BytesOf(file), {}, [&](std::span<const uint8_t> dump) {
    image.assign(dump.begin(), dump.end());
    return true;
  });
  EXPECT_EQ(r.end, qze::EmulationEnd::kAccepted);
  EXPECT_EQ(r.dumps, 1);
  // The dump is a PE file whose sections stand at their addresses and whose
  // entry point is where the stub jumped.
  ASSERT_GE(image.size(), 0x1000u + 2 + payload.size());
  EXPECT_EQ(image.substr(0x1002, payload.size()), payload);
  const auto layout = qz::pe::ReadPeLayout(BytesOf(image));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->entry, 0x1000u);
  EXPECT_EQ(layout->sections[0].rawOffset, 0x1000u);
  // Refused, the emulation goes on: the decoded loop runs to the limit.
  qze::EmulationLimits limits;
  limits.instructions = 200'000;
  limits.microseconds = 5'000'000;
  const qze::EmulationResult refused =
      qze::EmulateUnpacking(BytesOf(file), limits, [](std::span<const uint8_t>) { return false; });
  EXPECT_EQ(refused.end, qze::EmulationEnd::kInstructionLimit);
  EXPECT_EQ(refused.dumps, 1);
}

// A stub that installs an exception handler and faults on purpose, in each
// way the system hands to a handler; the handler sends it on to the
// decoding stub.
TEST(EmulationUnpacker, HandsExceptionsToTheProgramsHandler) {
  constexpr uint32_t kHandler = 0x402000 + 25, kContinue = 0x402000 + 42;
  std::string stub = "\x68";  // push the handler
  Append32(&stub, kHandler);
  stub += std::string("\x64\xFF\x35\0\0\0\0", 7);  // push fs:[0]
  stub += std::string("\x64\x89\x25\0\0\0\0", 7);  // mov fs:[0], esp
  // The handler: context->Eip = continue; return 0 (continue execution).
  std::string handler("\x8B\x44\x24\x0C\xC7\x80\xB8\x00\x00\x00", 10);
  Append32(&handler, kContinue);
  handler += "\x31\xC0\xC3";
  const std::string payload = TestVirus('x');
  // Six bytes each, the last a hlt.
  const struct {
    const char* what;
    std::string fault;
  } kFaults[] = {
      {"a read of unmapped memory", std::string("\xA1\0\0\0\0\xF4", 6)},  // mov eax, [0]
      {"ud2", std::string("\x0F\x0B\x90\x90\x90\xF4", 6)},
      {"an undefined opcode", std::string("\xFF\xFF\x90\x90\x90\xF4", 6)},
      {"a breakpoint", std::string("\xCC\x90\x90\x90\x90\xF4", 6)},
      {"a division by zero", std::string("\x31\xC9\xF7\xF1\x90\xF4", 6)},  // xor ecx, ecx; div ecx
  };
  for (const auto& f : kFaults) {
    const std::string program = stub + f.fault + handler + DecodingStub(payload, kContinue);
    ASSERT_EQ(stub.size() + f.fault.size(), kHandler - 0x402000);
    ASSERT_EQ(program.size() - DecodingStub(payload, kContinue).size(), kContinue - 0x402000);
    std::string image;
    auto receive = [&](std::span<const uint8_t> dump) {
      image.assign(dump.begin(), dump.end());
      return true;
    };
    EXPECT_EQ(qze::EmulateUnpacking(BytesOf(StubProgram(program)), {}, receive).end, qze::EmulationEnd::kAccepted)
        << f.what;
    EXPECT_NE(image.find(payload), std::string::npos) << f.what;
  }
  // Without a handler the fault ends the program.
  std::string image;
  auto receive = [&](std::span<const uint8_t> dump) {
    image.assign(dump.begin(), dump.end());
    return true;
  };
  EXPECT_EQ(
      qze::EmulateUnpacking(BytesOf(StubProgram(kFaults[0].fault + DecodingStub(payload, 0x402006))), {}, receive)
          .end,
      qze::EmulationEnd::kStopped);
  EXPECT_EQ(image, "");
}

TEST(EmulationUnpacker, EndsAtItsLimitsWhenTheStubNeverReachesWhatItWrote) {
  struct Case {
    const char* what;
    std::string stub;
  };
  const Case cases[] = {
      {"an endless loop", "\xEB\xFE"},
      // mov edi, the first section; again: mov [edi], al; jmp again
      {"writes that are never run", std::string("\xBF\x00\x10\x40\x00\x88\x07\xEB\xFC", 9)},
  };
  for (const Case& c : cases) {
    const std::string file = StubProgram(c.stub);
    qze::EmulationLimits limits;
    limits.instructions = 100'000;
    limits.microseconds = 5'000'000;
    int dumps = 0;
    auto receive = [&](std::span<const uint8_t>) { return ++dumps, true; };
    EXPECT_EQ(qze::EmulateUnpacking(BytesOf(file), limits, receive).end, qze::EmulationEnd::kInstructionLimit)
        << c.what;
    limits.instructions = 1'000'000'000'000;
    limits.microseconds = 2'000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qze::EmulateUnpacking(BytesOf(file), limits, receive).end, qze::EmulationEnd::kTimeLimit) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.what;
    EXPECT_EQ(dumps, 0) << c.what;
  }
}

// The emulation in its helper process: the images come over as the
// emulation dumps them, and a helper that dies or answers out of bounds is
// an emulation that did not end, never one that found nothing.
TEST(UnpackHelper, HandsOverTheImagesOrFailsWhenTheHelperDoesNotEnd) {
  const std::string payload = TestVirus('e');
  const std::string file = StubProgram(DecodingStub(payload));
  qze::EmulationLimits limits;
  limits.instructions = 200'000;
  limits.microseconds = 2'000'000;
  std::vector<std::string> images;
  auto keep = [&](bool accept) {
    return [&images, accept](std::span<const uint8_t> image) {
      images.emplace_back(image.begin(), image.end());
      return accept;
    };
  };
  const std::string helper = qze::UnpackHelperPath();
  EXPECT_TRUE(qze::EmulateInHelper(helper, {}, BytesOf(file), limits, keep(true)));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_NE(images[0].find(payload), std::string::npos);
  // Refused, the emulation goes on to its instruction limit.
  EXPECT_TRUE(qze::EmulateInHelper(helper, {}, BytesOf(file), limits, keep(false)));
  EXPECT_EQ(images.size(), 2u);
  // Code the emulator cannot translate (FF DC) aborts the helper.
  EXPECT_FALSE(qze::EmulateInHelper(helper, {}, BytesOf(StubProgram("\xFF\xDC")), limits, keep(true)));
  EXPECT_TRUE(qze::EmulateInHelper(helper, {}, BytesOf(StubProgram("\xEB\xFE")), limits, keep(true)));
  EXPECT_FALSE(qze::EmulateInHelper("/nonexistent/qzeunpack", {}, BytesOf(file), limits, keep(true)));
  // Helpers that answer what the protocol does not allow.
  const struct {
    const char* what;
    const char* script;
  } kHelpers[] = {
      {"no answer", "exit 0"},
      {"an unknown frame", "printf 'X\\000\\000\\000\\000'"},
      {"an image above the image limit", "printf 'I\\000\\000\\000\\001'"},
      {"an image cut short", "printf 'I\\020\\000\\000\\000abc'"},
      {"an end of no known kind", "printf 'E\\011\\000\\000\\000'"},
      {"more images than the limit",
       "printf 'I\\000\\000\\000\\000'; head -c 1 >/dev/null; printf 'I\\000\\000\\000\\000'"},
  };
  qze::EmulationLimits small = limits;
  small.imageSize = 1 << 20;
  small.dumps = 1;
  for (const auto& h : kHelpers) {
    EXPECT_FALSE(qze::EmulateInHelper("/bin/sh", {"-c", h.script}, BytesOf(file), small, keep(false))) << h.what;
  }
}

// Emulations started from several threads at once, while other threads
// hold the allocator's locks as often as they can: each helper is a new
// program, so none waits on a lock of this process, and every one ends.
TEST(UnpackHelper, StartsFromManyThreadsWhileOthersAllocate) {
  const std::string file = StubProgram(DecodingStub(TestVirus('t')));
  qze::EmulationLimits limits;
  limits.microseconds = 2'000'000;
  std::atomic<bool> done{false};
  std::vector<std::thread> allocators;
  for (int i = 0; i < 4; ++i) {
    allocators.emplace_back([&] {
      while (!done) {
        std::vector<std::string> blocks;
        for (int k = 0; k < 64; ++k) blocks.emplace_back(1000 + k, 'x');
      }
    });
  }
  std::atomic<int> ended{0};
  std::vector<std::thread> scanners;
  for (int i = 0; i < 8; ++i) {
    scanners.emplace_back([&] {
      for (int round = 0; round < 4; ++round) {
        ended += qze::EmulateInHelper(qze::UnpackHelperPath(), {}, BytesOf(file), limits,
                                      [](std::span<const uint8_t>) { return true; });
      }
    });
  }
  for (std::thread& t : scanners) t.join();
  done = true;
  for (std::thread& t : allocators) t.join();
  EXPECT_EQ(ended, 32);
}

TEST(EmulationUnpacker, RefusesWhatItCannotMapAndSurvivesGarbage) {
  auto never = [](std::span<const uint8_t>) { return true; };
  // A 64-bit program, and a program larger than the image limit.
  PeLayout wide;
  wide.optional_magic = 0x20B;
  EXPECT_EQ(qze::EmulateUnpacking(BytesOf(PeProgram(wide)), {}, never).end, qze::EmulationEnd::kNotEmulated);
  PeLayout huge;
  huge.image_size = 0x7FFFF000;
  EXPECT_EQ(qze::EmulateUnpacking(BytesOf(PeProgram(huge)), {}, never).end, qze::EmulationEnd::kNotEmulated);
  // Random code: it stops (a fault, an interrupt) or reaches a limit, within bounds.
  qze::EmulationLimits limits;
  limits.instructions = 100'000;
  for (unsigned seed = 0; seed < 20; ++seed) {
    const qze::EmulationResult r = qze::EmulateUnpacking(BytesOf(StubProgram(Random(0x400, seed))), limits, never);
    EXPECT_NE(r.end, qze::EmulationEnd::kNotEmulated) << seed;
  }
}

std::vector<std::string> ZipMembersRead(const std::string& bytes, uint64_t budget, int stop_after = 0) {
  std::vector<std::string> members;
  qze::ReadEmbeddedZipMembers(BytesOf(bytes), budget, [&](std::span<const uint8_t> data) {
    members.emplace_back(data.begin(), data.end());
    return static_cast<int>(members.size()) == stop_after;
  });
  return members;
}

TEST(EmbeddedArchives, ReadsTheMembersOfZipsAmongOtherBytesWithinTheBudget) {
  const std::string one = WriteZip({{"a.exe", std::string(3000, 'a')}, {"dir/b.txt", "bee"}});
  const std::string two = WriteZip({{"c.bin", "sea"}});
  // Local headers that start no zip, before, between and after.
  const std::string bytes = Random(5000, 1) + "PK\3\4garbage" + one + Random(300, 2) + two + "PK\3\4";
  EXPECT_EQ(ZipMembersRead(bytes, 1 << 20), (std::vector<std::string>{std::string(3000, 'a'), "bee", "sea"}));
  EXPECT_EQ(ZipMembersRead(bytes, 1 << 20, 1).size(), 1u);
  // The member that exceeds the budget ends the reading.
  EXPECT_EQ(ZipMembersRead(bytes, 2000), std::vector<std::string>{});
  EXPECT_EQ(ZipMembersRead(bytes, 3002), std::vector<std::string>{std::string(3000, 'a')});
  // Cut anywhere, it reads what it can and stops.
  for (size_t n = 0; n < bytes.size(); n += 97) ZipMembersRead(bytes.substr(0, n), 1 << 20);
  // No more members than the limit, however many zips.
  std::string many;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int m = 0; m < 10; ++m) members.emplace_back("m" + std::to_string(m), "x");
    many += WriteZip(members);
  }
  EXPECT_EQ(ZipMembersRead(many, 1 << 20).size(), static_cast<size_t>(qze::kMaxEmbeddedMembers));
}

// The engine with a body signature for one test virus (with a repair recipe,
// so that a repairable finding shows), a hash signature of a whole program,
// and a signature of bytes the packed file itself holds.
class EnginePacked : public ::testing::Test {
 protected:
  void SetUp() override {
    hashed_ = PackableProgram(TestVirus('h'));
    const std::string bodies = "Test/Packed:1:*:" + HexOf(TestVirus('p')) + "\n" +
                               "Test/Outer:0:*:" + HexOf(std::string("outer test marker")) + "\n";
    const std::string hashes = Sha256Hex(hashed_) + ":" + std::to_string(hashed_.size()) + ":Test/Hashed\n";
    ASSERT_EQ(CompileSet(dir_, std::string(kTestMetadata) + "repair Test/Packed cut\n", hashes, bodies, "set.vdf"),
              std::vector<std::string>{});
    ASSERT_EQ(engine_.Init({dir_.File("set.vdf")}), 0);
  }

  qze::EngineRequest Scan(const std::string& bytes, uint16_t flags = qze::kScanPacked, uint16_t status = 0) {
    WriteBytes(dir_.path() / "sample.exe", bytes);
    const std::wstring path = dir_.File("sample.exe");
    qze::EngineRequest request{};
    request.pszPath = request.pszName = path.c_str();
    request.wFlags = flags;
    engine_.Call(&request, qze::CmdScanFile);
    request.pszPath = request.pszName = nullptr;
    EXPECT_EQ(request.wStatus, status);
    return request;
  }
  std::string Detect(const std::string& bytes, uint16_t flags = qze::kScanPacked) {
    const qze::EngineRequest r = Scan(bytes, flags);
    return r.fFound ? r.szDetection : "";
  }

  ScratchDir dir_;
  Engine engine_;
  std::string hashed_;
};

TEST_F(EnginePacked, FindsWhatTheUnpackedProgramHoldsUnlessTheFlagIsClear) {
  REQUIRE_UPX();
  const std::string program = PackableProgram(TestVirus('p'));
  const qze::EngineRequest plain = Scan(program);
  EXPECT_STREQ(plain.szDetection, "Test/Packed");
  EXPECT_EQ(plain.wRepairable, 1);
  for (const char* options : {"-1", "-9", "--nrv2d", "--nrv2e", "--lzma"}) {
    const std::string packed = Pack(dir_, program, options);
    const qze::EngineRequest r = Scan(packed);
    EXPECT_STREQ(r.szDetection, "Test/Packed") << options;
    // Only the unpacked image holds it: nothing in the file can be cut.
    EXPECT_EQ(r.wRepairable, 0) << options;
    EXPECT_EQ(Detect(packed, 0), "") << options;
    // A hash signature of the program finds it packed too.
    EXPECT_EQ(Detect(Pack(dir_, hashed_, options)), "Test/Hashed") << options;
  }
}

TEST_F(EnginePacked, PackedFileIsScannedFirstAndItsFindingWins) {
  REQUIRE_UPX();
  const std::string packed = Pack(dir_, PackableProgram(TestVirus('p')), "-9") + "outer test marker";
  const qze::EngineRequest r = Scan(packed);
  EXPECT_STREQ(r.szDetection, "Test/Outer");
  EXPECT_EQ(r.fFound, 1);
}

TEST_F(EnginePacked, EmbeddedProgramIsFoundByItsHashAndItsBody) {
  const std::string noise = Random(100 * 1024, 7);
  EXPECT_EQ(Detect(noise + hashed_), "Test/Hashed");
  EXPECT_EQ(Detect(noise + hashed_, 0), "");
  // Inside another program, and behind the 1 MiB of the first read.
  const std::string dropper = PeProgram() + Random(1 << 20, 8) + hashed_ + "tail";
  EXPECT_EQ(Detect(dropper), "Test/Hashed");
  // Behind 17 MiB, where the file is matched in parallel segments.
  EXPECT_EQ(Detect(Random(17 << 20, 9) + hashed_), "Test/Hashed");
  // A body signature for PE programs applies to the carved program, with
  // offsets counted from its start.
  const qze::EngineRequest r = Scan(noise + PackableProgram(TestVirus('p')));
  EXPECT_STREQ(r.szDetection, "Test/Packed");
  EXPECT_EQ(r.wRepairable, 0);
}

TEST_F(EnginePacked, EmbeddedProgramInsideAnUnpackedImageIsFound) {
  REQUIRE_UPX();
  // A program whose data hold the hashed program, packed: unpacked, then carved.
  const std::string packed = Pack(dir_, PackableProgram(hashed_), "--nrv2e");
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(Detect(packed), "Test/Hashed");
  EXPECT_EQ(Detect(packed, 0), "");
}

// The archive library opens files, not unpacked images: a zip that only the
// image holds is read by the engine. A zip that is a file is left to it.
TEST_F(EnginePacked, ZipInsideAnUnpackedImageIsRead) {
  REQUIRE_UPX();
  const std::string zip = WriteZip({{"readme.txt", "text"}, {"dropped.exe", hashed_}});
  const std::string packed = Pack(dir_, PackableProgram(zip), "--nrv2b");
  ASSERT_FALSE(packed.empty());
  const qze::EngineRequest r = Scan(packed);
  EXPECT_STREQ(r.szDetection, "Test/Hashed");
  EXPECT_EQ(r.wRepairable, 0);
  EXPECT_EQ(Detect(packed, 0), "");
  EXPECT_EQ(Detect(zip), "");
  EXPECT_EQ(Detect(PackableProgram(zip)), "");
}

TEST_F(EnginePacked, ProgramOfAnotherPackerIsUnpackedByEmulation) {
  const std::string file = StubProgram(DecodingStub(TestVirus('p')));
  const qze::EngineRequest r = Scan(file);
  EXPECT_STREQ(r.szDetection, "Test/Packed");
  EXPECT_EQ(r.wRepairable, 0);
  EXPECT_EQ(Detect(file, 0), "");
}

// The emulator aborts its process on some code it cannot translate (FF DC,
// a far call through a register): the engine survives it and goes on, and
// the file is not scanned completely.
TEST_F(EnginePacked, CodeThatAbortsTheEmulatorLeavesTheFileNotScannedCompletely) {
  const qze::EngineRequest r = Scan(StubProgram("\xFF\xDC"), qze::kScanPacked, qze::kStatusReadError);
  EXPECT_EQ(r.fFound, 0);
  EXPECT_EQ(Scan(StubProgram("\xFF\xDC"), 0).wStatus, 0);
  EXPECT_STREQ(Scan(StubProgram(DecodingStub(TestVirus('p')))).szDetection, "Test/Packed");
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[16];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  return HexOf(std::string(reinterpret_cast<char*>(digest), n));
}

// The published formats' section-hash and logical signatures apply to the
// unpacked program as they do to a file: a section of the program, and two
// parts of its data that only the unpacked image holds.
TEST(EnginePackedSignatures, SectionHashAndLogicalSignaturesMatchTheUnpackedProgram) {
  REQUIRE_UPX();
  ScratchDir dir;
  const std::string virus = TestVirus('s');
  const std::string program = PackableProgram(virus);
  const auto layout = qz::pe::ReadPeLayout(BytesOf(program));
  ASSERT_TRUE(layout);
  const qz::pe::PeSection& data = layout->sections[1];
  const std::string section = program.substr(data.rawOffset, data.rawSize);
  struct Case {
    const char* file;
    std::string line;
    const char* name;
  };
  const Case cases[] = {
      {"a.mdb", std::to_string(section.size()) + ":" + Md5Hex(section) + ":Win.Test.Section-1",
       "Win.Test.Section-1"},
      {"a.ldb", "Win.Test.Logical-1;Target:1;0&1;" + HexOf(virus.substr(0, 30)) + ";" + HexOf(virus.substr(60, 30)),
       "Win.Test.Logical-1"},
  };
  const std::string packed = Pack(dir, program, "--nrv2b");
  ASSERT_FALSE(packed.empty());
  WriteBytes(dir.path() / "packed.exe", packed);
  const std::wstring path = dir.File("packed.exe");
  for (const Case& c : cases) {
    WriteBytes(dir.path() / c.file, c.line + "\n");
    WriteBytes(dir.path() / "meta.txt", kTestMetadata);
    qze::compiler::CompileOptions options;
    options.sources = {{qze::compiler::SourceKind::kMetadata, (dir.path() / "meta.txt").string()}};
    options.clamav = {(dir.path() / c.file).string()};
    options.output = (dir.path() / "set.vdf").string();
    ASSERT_EQ(qze::compiler::CompileDefinitions(options), std::vector<std::string>{}) << c.name;
    Engine engine;
    ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0) << c.name;
    qze::EngineRequest request{};
    request.pszPath = request.pszName = path.c_str();
    request.wFlags = qze::kScanPacked;
    engine.Call(&request, qze::CmdScanFile);
    EXPECT_STREQ(request.szDetection, c.name);
    EXPECT_EQ(request.wRepairable, 0) << c.name;
    request.wFlags = 0;
    engine.Call(&request, qze::CmdScanFile);
    EXPECT_EQ(request.fFound, 0) << c.name;
  }
}

// With nothing but the hash of the test program, it is found in the packed
// programs of the outside corpus: unpacked statically (UPX) or by emulation,
// carved from the file or the image, or read from the zip the image holds.
TEST(EnginePackedCorpus, HashOfTheTestProgramFindsItInsideThePackedOnes) {
  if (!fs::exists(fs::path(kCorpus) / "clam-upx.exe")) GTEST_SKIP() << "clamav-testfiles is not installed";
  // The emulation stops on the wall clock: room for a loaded machine.
  setenv("QZE_EMULATION_MS", "2000", 0);
  ScratchDir dir;
  ASSERT_EQ(CompileSet(dir, kTestMetadata,
                       "71e7b604d18aefd839e51a39c88df8383bb4c071dc31f87f00a2b5df580d4495:544:ClamAV-Test-File\n",
                       "", "set.vdf"),
            std::vector<std::string>{});
  Engine engine;
  ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);
  for (const char* name : {"clam-upx.exe", "clam-aspack.exe", "clam-fsg.exe", "clam-mew.exe", "clam-petite.exe",
                           "clam-upack.exe", "clam-wwpack.exe", "clam-yc.exe"}) {
    const std::wstring path = (fs::path(kCorpus) / name).wstring();
    qze::EngineRequest request{};
    request.pszPath = request.pszName = path.c_str();
    request.wFlags = qze::kScanPacked;
    engine.Call(&request, qze::CmdScanFile);
    EXPECT_STREQ(request.szDetection, "ClamAV-Test-File") << name;
    EXPECT_EQ(request.wRepairable, 0) << name;
    request.wFlags = 0;
    engine.Call(&request, qze::CmdScanFile);
    EXPECT_EQ(request.fFound, 0) << name;
  }
}

}  // namespace
}  // namespace qz::test
