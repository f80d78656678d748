// Literal cores: a generated set compiled with them and in block databases
// of a few patterns each, and compiled without them (every pattern whole, in
// one database), must find the same in every file, whatever notation lies
// around the core, whatever its length and case and wide forms, wherever
// the match lies in the file.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace qz::test {
namespace {

// One element of a generated pattern: its notation, and a way to make
// bytes that match it.
struct Piece {
  std::string hex;
  std::string (*make)(std::mt19937&, const Piece&);
  std::string exact;  // the bytes of an exact run
  int min = 0, max = 0;
  bool widens = true;  // has a zero byte after each byte in the wide form (not so wildcards and gaps)
};

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// Bytes of a small alphabet with letters and digits, so that word
// boundaries and letter case matter; `text` keeps to them.
char RandomByte(std::mt19937& rng, bool text = false) {
  static constexpr char kWordy[] = "aZq9_-. M";
  if (text || rng() % 2) return kWordy[rng() % (sizeof(kWordy) - 1)];
  return static_cast<char>(rng() % 256);
}

std::string RandomBytes(std::mt19937& rng, size_t n, bool text = false) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += RandomByte(rng, text);
  return s;
}

// A piece before or after the core; letters and digits only when `text`.
Piece RandomPiece(std::mt19937& rng, bool text) {
  const int kind = static_cast<int>(rng() % 12);
  Piece p;
  switch (kind) {
    case 0:
    case 1: {
      p.exact = RandomBytes(rng, 1 + rng() % 3, text);
      p.hex = Hex(p.exact);
      p.make = [](std::mt19937&, const Piece& q) { return q.exact; };
      break;
    }
    case 2:
      p.hex = "??";
      p.make = [](std::mt19937& r, const Piece&) { return std::string(1, RandomByte(r)); };
      p.widens = false;
      break;
    case 3:
      p.hex = "6?";
      p.make = [](std::mt19937& r, const Piece&) { return std::string(1, static_cast<char>(0x60 | r() % 16)); };
      break;
    case 4:
      p.hex = "?1";
      p.make = [](std::mt19937& r, const Piece&) { return std::string(1, static_cast<char>((r() % 16) << 4 | 1)); };
      break;
    case 5:
    case 6: {
      p.min = static_cast<int>(rng() % 3);
      p.max = p.min + 1 + static_cast<int>(rng() % 3);
      if (rng() % 3 == 0) p.max = p.min;  // a fixed gap
      p.hex = p.min == p.max ? "{" + std::to_string(p.min + 1) + "}"
              : kind == 5    ? "{" + std::to_string(p.min) + "-" + std::to_string(p.max) + "}"
                             : "[" + std::to_string(p.min) + "-" + std::to_string(p.max) + "]";
      if (p.min == p.max) p.min = p.max = p.min + 1;
      p.make = [](std::mt19937& r, const Piece& q) { return RandomBytes(r, q.min + r() % (q.max - q.min + 1)); };
      p.widens = false;
      break;
    }
    case 7:
      p.hex = "(" + Hex("a") + "|" + Hex("Zq") + "|" + Hex("_") + ")";
      p.make = [](std::mt19937& r, const Piece&) { return std::string(r() % 2 ? "a" : "Zq"); };
      break;
    case 8:
      p.hex = "(" + Hex("9") + "|" + Hex("M") + ")";
      p.make = [](std::mt19937& r, const Piece&) { return std::string(r() % 2 ? "9" : "M"); };
      break;
    case 9:
      p.hex = "!(" + Hex("a") + "|" + Hex("-") + ")";
      p.make = [](std::mt19937& r, const Piece&) { return std::string(1, RandomByte(r)); };
      break;
    case 10:
      p.hex = "(B)";
      p.make = [](std::mt19937&, const Piece&) { return std::string(); };
      break;
    default:
      p.hex = "(W)";
      p.make = [](std::mt19937& r, const Piece&) { return std::string(1, r() % 2 ? '-' : 'a'); };
      break;
  }
  return p;
}

struct Generated {
  std::string hex;
  std::vector<Piece> pieces;
  // With modifiers (logical subsignatures): letters in either case, the
  // wide form.
  bool caseless = false, wide = false;
  std::string Instance(std::mt19937& rng) const {
    std::string s;
    for (const Piece& p : pieces) {
      std::string bytes = p.make(rng, p);
      for (char& c : bytes) {
        if (caseless && std::isalpha(static_cast<unsigned char>(c)) && rng() % 2) c ^= 0x20;
      }
      if (wide && p.widens) {
        std::string widened;
        for (char c : bytes) widened += {c, '\0'};
        bytes = widened;
      }
      s += bytes;
    }
    return s;
  }
};

// Exact bytes at both ends, a core of 4 to 9 exact bytes in the middle (a
// zero byte first in some), up to three pieces of any notation on either
// side; or, one in eight, 3 to 20 exact bytes alone. Pieces that mean
// other things in the wide form (boundaries, classes) only where `plain`.
Generated RandomPattern(std::mt19937& rng, bool text, bool plain = true) {
  Generated g;
  auto exact = [&](size_t n) {
    Piece p;
    p.exact = RandomBytes(rng, n, text);
    p.hex = Hex(p.exact);
    p.make = [](std::mt19937&, const Piece& q) { return q.exact; };
    g.pieces.push_back(p);
  };
  auto piece = [&] {
    Piece p;
    do p = RandomPiece(rng, text);
    while (!plain &&
           (p.hex.find('(') != std::string::npos || (p.hex.find('?') != std::string::npos && p.hex != "??")));
    g.pieces.push_back(p);
  };
  if (rng() % 8 == 0) {
    exact(3 + rng() % 18);
  } else {
    exact(1 + rng() % 2);
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) piece();
    exact(4 + rng() % 6);
    if (rng() % 4 == 0) g.pieces.back().exact[0] = '\0';
    g.pieces.back().hex = Hex(g.pieces.back().exact);
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) piece();
    exact(1 + rng() % 2);
  }
  for (const Piece& p : g.pieces) g.hex += p.hex;
  return g;
}

struct Outcome {
  bool found;
  std::string name;
  bool operator==(const Outcome&) const = default;
};

TEST(LiteralCores, FindWhatTheWholePatternsFind) {
  std::mt19937 rng(18);
  ScratchDir dir;
  std::string ndb, ldb;
  std::vector<Generated> bodies, subs;
  std::vector<std::string> offsets;
  for (int i = 0; i < 160; ++i) {
    const bool text = i % 5 == 4;
    bodies.push_back(RandomPattern(rng, text));
    const int place = static_cast<int>(rng() % 6);
    offsets.push_back(place == 0 ? "64" : place == 1 ? "60,8" : place == 2 ? "EOF-40,30" : "*");
    ndb += "Test.Core-" + std::to_string(i) + ":" + (text ? "7" : "0") + ":" + offsets.back() + ":" +
           bodies.back().hex + "\n";
  }
  static const char* const kExpressions[] = {"0&1", "0=2", "(0|1)>1", "0>1,1", "0|1"};
  static const char* const kModifiers[] = {"", "::i", "::w", "::iw", ""};
  for (int i = 0; i < 60; ++i) {
    std::string line = "Test.Logical-" + std::to_string(i) + ";Target:0;" + kExpressions[i % 5];
    for (int k = 0; k < 2; ++k) {
      const std::string modifiers = kModifiers[(i / 5 + k) % 5];
      subs.push_back(RandomPattern(rng, !modifiers.empty(), modifiers.find('w') == std::string::npos));
      subs.back().caseless = modifiers.find('i') != std::string::npos;
      subs.back().wide = modifiers.find('w') != std::string::npos;
      line += ";" + subs.back().hex + modifiers;
    }
    ldb += line + "\n";
  }
  // The leftmost of the starts a match may have decides an offset: here the
  // first 41 may stand at 10 to 13 before the same core.
  ndb += "Test.Leftmost-1:0:10:4141{0-4}c0c1c2c3c4c5c6\n";
  // Two matches that end at the same byte: the signature first in the set
  // is reported, however the patterns lie in the databases.
  ndb += "Test.Tie-1:0:*:d0{1-2}d2d3d4d5d6d7\nTest.Tie-2:0:*:d0d1d2d3d4d5d6d7\n";
  WriteBytes(dir.path() / "g.ndb", ndb);
  WriteBytes(dir.path() / "g.ldb", ldb);
  Engine with_cores, whole;
  for (bool cores : {true, false}) {
    qze::compiler::CompileOptions options;
    options.clamav = {(dir.path() / "g.ndb").string(), (dir.path() / "g.ldb").string()};
    options.output = (dir.path() / (cores ? "cores.vdf" : "whole.vdf")).string();
    // With the cores, the block database also comes in parts of 64 patterns.
    options.build.literalCores = cores;
    if (cores) options.build.blockDatabasePatterns = 64;
    ASSERT_EQ(qze::compiler::CompileDefinitions(options), std::vector<std::string>{});
  }
  ASSERT_NE(ReadBytes(dir.File("cores.vdf")), ReadBytes(dir.File("whole.vdf")));
  ASSERT_EQ(with_cores.Init({dir.File("cores.vdf")}), 0);
  ASSERT_EQ(whole.Init({dir.File("whole.vdf")}), 0);

  auto outcome = [&](Engine& engine) {
    const qze::EngineRequest r = engine.Scan(dir.File("sample"));
    EXPECT_EQ(r.wStatus, qze::kStatusOk);
    return Outcome{r.fFound != 0, r.fFound ? r.szDetection : ""};
  };
  int found = 0, samples = 0;
  auto compare = [&](const std::string& bytes, const std::string& what) {
    WriteBytes(dir.path() / "sample", bytes);
    const Outcome expected = outcome(whole);
    EXPECT_EQ(outcome(with_cores), expected) << what;
    found += expected.found ? 1 : 0;
    ++samples;
  };
  // Each signature's match at its offset (or a random place), whole and with
  // one byte changed, in text or in random bytes.
  for (size_t i = 0; i < bodies.size(); ++i) {
    const bool text = i % 5 == 4;
    for (int variant = 0; variant < 3; ++variant) {
      std::string instance = bodies[i].Instance(rng);
      if (variant == 2) instance[rng() % instance.size()] ^= 0x20;
      const size_t before = offsets[i] == "64" ? 64 : offsets[i] == "60,8" ? 60 + rng() % 9 : rng() % 100;
      std::string bytes = RandomBytes(rng, before, text) + instance + RandomBytes(rng, 40 + rng() % 40, text);
      if (variant == 1) bytes = bytes.substr(0, before) + instance;  // the match ends the file
      compare(bytes, "body " + std::to_string(i) + " " + bodies[i].hex + " variant " + std::to_string(variant));
    }
  }
  // Logical signatures: each subsignature's matches counted once per end.
  for (size_t i = 0; i < subs.size() / 2; ++i) {
    for (int variant = 0; variant < 4; ++variant) {
      std::string bytes = RandomBytes(rng, 50);
      for (int k = 0; k < variant; ++k) bytes += subs[2 * i + k % 2].Instance(rng) + RandomBytes(rng, rng() % 3);
      bytes += subs[2 * i].Instance(rng) + subs[2 * i].Instance(rng);
      compare(bytes, "logical " + std::to_string(i) + " variant " + std::to_string(variant));
    }
  }
  // Many matches in one file of several read windows (the first that ends
  // is reported), some across the windows' boundaries.
  for (int file = 0; file < 4; ++file) {
    std::string bytes = RandomBytes(rng, (5 << 19) + file * 4096);
    for (int k = 0; k < 12; ++k) {
      const std::string instance = bodies[rng() % bodies.size()].Instance(rng);
      const size_t at = ((1 + rng() % 2) << 20) - rng() % 48 - (file == 0 ? 0 : rng() % 200000);
      bytes.replace(at, instance.size(), instance);
    }
    compare(bytes, "large file " + std::to_string(file));
  }
  compare(std::string(10, '\0') + "AAAAA" + Unhex("c0c1c2c3c4c5c6"), "leftmost start");
  EXPECT_EQ(outcome(with_cores).name, "Test.Leftmost-1");
  compare(RandomBytes(rng, 30) + Unhex("d0d1d2d3d4d5d6d7"), "tie");
  EXPECT_EQ(outcome(with_cores).name, "Test.Tie-1");
  EXPECT_GT(found, samples / 3) << "the generated matches should mostly match";
}

}  // namespace
}  // namespace qz::test
