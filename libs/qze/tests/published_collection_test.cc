// The published collection in ../shared/outside/published-signatures (half
// of a real main.ldb with its hash, body and allow lists): it compiles whole,
// and files made from a sample of its logical signatures of each kind (and
// for three of its PCRE signatures) are found under the signature's name;
// those of its container signatures only inside a container of their kind.
// Its literal factors and their confirmations find in files made from every
// one of its signatures what its patterns matched whole find. Skipped where
// the collection is not there.
#include <archive.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine_fixture.h"
#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "published_fixtures.h"
#include "qze/container_types.h"

namespace {

namespace fs = std::filesystem;
using qz::ScratchDir;
using qz::WriteBytes;

fs::path CollectionDir() {
  const char* dir = std::getenv("QZ_OUTSIDE_DIR");
  return (dir ? fs::path(dir) : fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "outside") / "published-signatures";
}

// The bytes of a gzip file, unpacked.
std::string Gunzip(const fs::path& file) {
  std::string out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_raw(a);
  archive_entry* entry = nullptr;
  if (archive_read_open_filename(a, file.c_str(), 1 << 16) == ARCHIVE_OK &&
      archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    char buffer[1 << 16];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  }
  archive_read_free(a);
  return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    fields.push_back(text.substr(start, at - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

bool IsPlainHex(const std::string& hex) {
  return !hex.empty() && hex.size() % 2 == 0 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

// A logical signature of the collection, as far as a sample file is made
// from it: its subsignatures' bytes in the form their modifiers ask for.
struct Sample {
  std::string name;
  std::string description;
  std::vector<std::string> subsignatures;
};

// The signatures whose every subsignature is plain hexadecimal at any
// offset (the first, of a signature for any file, also at offset 0) and
// whose expression asks for all of them ("0&1&2", with or without
// parentheses): a file of their bytes one after another holds.
std::vector<Sample> Eligible(const std::string& ldb) {
  std::vector<Sample> out;
  for (const std::string& line : Split(ldb, '\n')) {
    const std::vector<std::string> f = Split(line, ';');
    if (f.size() < 4 || f[1].find("FileSize") != std::string::npos ||
        f[1].find("NumberOfSections") != std::string::npos || f[1].find("EntryPoint") != std::string::npos) {
      continue;
    }
    std::string all;
    for (size_t i = 3; i < f.size(); ++i) all += (i > 3 ? "&" : "") + std::to_string(i - 3);
    std::string expression = f[2];
    if (expression.size() > 2 && expression.front() == '(' && expression.back() == ')') {
      expression = expression.substr(1, expression.size() - 2);
    }
    if (expression != all) continue;
    Sample s{f[0], f[1], {}};
    bool plain = true;
    for (size_t i = 3; plain && i < f.size(); ++i) {
      const size_t mods = f[i].find("::");
      const bool first = i == 3 && f[1].find("Target:0") != std::string::npos && f[i].starts_with("0:") &&
                         mods == std::string::npos;
      const std::string hex = f[i].substr(first ? 2 : 0, mods == std::string::npos ? mods : mods - (first ? 2 : 0));
      plain = IsPlainHex(hex) && (first || hex.size() >= 8);
      s.subsignatures.push_back(f[i]);
    }
    if (plain) out.push_back(std::move(s));
  }
  return out;
}

// The lowest engine level of the signature's Engine range, 0 without one.
int MinimumLevel(const Sample& s) {
  const size_t at = s.description.find("Engine:");
  return at == std::string::npos ? 0 : std::atoi(s.description.c_str() + at + 7);
}

// A program file whose first section holds `body`.
std::string InProgram(const std::string& body) {
  qz::test::PeLayout layout;
  const uint32_t raw = static_cast<uint32_t>((body.size() + 0x1FF) & ~size_t{0x1FF});
  layout.sections = {{".text", 0x1000 + raw, raw}};
  std::string program = qz::test::PeProgram(layout);
  program.replace(0x200, body.size(), body);
  return program;
}

// The file: every subsignature's bytes, in its wide form where it has only
// that, between blanks (so that a full word stands alone), one at offset 0
// first; for a program target, in the first section of a PE program.
std::string FileOf(const Sample& s) {
  std::string file = "sample of a published signature\n";
  for (std::string sub : s.subsignatures) {
    if (sub.starts_with("0:")) {
      file = qz::test::Unhex(sub.substr(2)) + "\n" + file;
      continue;
    }
    const size_t mods = sub.find("::");
    const std::string bytes = qz::test::Unhex(sub.substr(0, mods));
    const std::string modifiers = mods == std::string::npos ? "" : sub.substr(mods + 2);
    const bool wide = modifiers.find('w') != std::string::npos, ascii = modifiers.find('a') != std::string::npos;
    file += " " + (wide && !ascii ? Wide(bytes) : bytes) + " \n";
  }
  return s.description.find("Target:1") == std::string::npos ? file : InProgram(file);
}

// The collection's files unpacked into `db`, and their bytes by name.
std::map<std::string, std::string> UnpackCollection(const fs::path& source, const fs::path& db) {
  fs::create_directory(db);
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.path().extension() != ".gz") continue;
    const std::string name = entry.path().stem().string();
    files[name] = Gunzip(entry.path());
    WriteBytes(db / name, files[name]);
  }
  return files;
}

TEST(PublishedCollection, CompilesWholeAndFindsASampleOfEachKind) {
  const fs::path source = CollectionDir();
  if (!fs::exists(source / "main.ldb.gz")) GTEST_SKIP() << "the published collection is not at " << source;
  ScratchDir dir;
  const fs::path db = dir.path() / "db";
  const std::map<std::string, std::string> files = UnpackCollection(source, db);
  const qz::test::Compiled c = qz::test::CompilePublished(dir.path() / "set.vdf", {db});
  ASSERT_EQ(c.errors, std::vector<std::string>{});
  // Of its 19,445 logical signatures, what the engine cannot match (icons,
  // byte compares, handler types, ...) is under 1 %.
  const auto ldb =
      std::find_if(c.report.begin(), c.report.end(), [](const std::string& r) { return r.starts_with("ldb: "); });
  ASSERT_NE(ldb, c.report.end()) << ::testing::PrintToString(c.report);
  const unsigned long compiled = std::stoul(ldb->substr(5));
  const size_t comma = ldb->find(", ");
  const unsigned long skipped = comma == std::string::npos ? 0 : std::stoul(ldb->substr(comma + 2));
  EXPECT_GE(compiled, 19000u) << *ldb;
  EXPECT_LT(skipped * 100, compiled + skipped) << *ldb;

  const std::vector<Sample> eligible = Eligible(files.at("main.ldb"));
  // Each kind by what its description and modifiers say; `found` tells
  // whether the engine matches that kind.
  struct Kind {
    const char* what;
    std::function<bool(const Sample&)> is;
    bool found;
  };
  auto modifiers_are = [](const Sample& s, std::vector<std::string> wanted) {
    bool any = false;
    for (const std::string& sub : s.subsignatures) {
      const size_t at = sub.find("::");
      if (at == std::string::npos) continue;
      std::string m = sub.substr(at + 2);
      std::sort(m.begin(), m.end());
      if (std::find(wanted.begin(), wanted.end(), m) == wanted.end()) return false;
      any = true;
    }
    return any;
  };
  auto plain_target = [](const Sample& s) {
    return s.description.find("Container") == std::string::npos &&
           s.description.find("Icon") == std::string::npos &&
           s.description.find("HandlerType") == std::string::npos &&
           (s.description.find("Target:0") != std::string::npos ||
            s.description.find("Target:1") != std::string::npos);
  };
  const Kind kinds[] = {
      {"plain",
       [&](const Sample& s) {
         return plain_target(s) && !modifiers_are(s, {"a"}) &&
                std::none_of(s.subsignatures.begin(), s.subsignatures.end(),
                             [](const std::string& x) { return x.find("::") != std::string::npos; });
       },
       true},
      {"i", [&](const Sample& s) { return plain_target(s) && modifiers_are(s, {"i"}); }, true},
      {"w", [&](const Sample& s) { return plain_target(s) && modifiers_are(s, {"w"}); }, true},
      {"wa", [&](const Sample& s) { return plain_target(s) && modifiers_are(s, {"aw"}); }, true},
      {"level 81 or above", [&](const Sample& s) { return plain_target(s) && MinimumLevel(s) >= 81; }, true},
  };
  // PCRE signatures, with files written for their expressions (clamscan
  // finds the same ones), and near misses.
  struct Made {
    std::string name, found, not_found;
  };
  const Made pcres[] = {
      {"Txt.Malware.CMSTPEvasion-6664829-0", "[unregisterocxsection]\nfoo.dll\nbar.sct\n",
       "[unregisterocxsection]\nfoo.dll\n[x] bar.sct\n"},
      {"Unix.Malware.Agent-6696064-0", "x wget -O /tmp/`echo y http://a.b.c/drupal/ z\n",
       "wget -O /tmp/`echo http://a.b/x/ drupal\n"},
      {"Img.Exploit.CVE_2018_12838-6780360-0", "/ModificationDate (D:" + std::string(40, 'x') + ")\n",
       "/ModificationDate (D:short)\n"},
  };
  for (const Made& m : pcres) {
    ASSERT_NE(files.at("main.ldb").find(m.name + ";"), std::string::npos) << m.name;
    for (const bool found : {true, false}) {
      WriteBytes(dir.path() / "sample", found ? m.found : m.not_found);
      qz::test::Engine engine;
      ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);
      const qze::EngineRequest r = engine.Scan(dir.File("sample"));
      EXPECT_EQ(r.fFound ? r.szDetection : "", found ? m.name.substr(0, qze::kDetectionNameSize - 1) : "")
          << "PCRE: " << m.name;
    }
  }
  // Container signatures of each kind the archive walk gives: found in a
  // container of their kind (also deeper down), not in another kind, not
  // outside any container.
  std::map<std::string, const Sample*> by_container;
  for (const Sample& s : eligible) {
    const size_t at = s.description.find("Container:");
    if (at == std::string::npos || s.description.find("Target:0") == std::string::npos) continue;
    const std::string kind = Split(s.description.substr(at + 10), ',')[0];
    if (qze::ContainerTypeOf(kind) > 0) by_container.emplace(kind, &s);
  }
  for (const char* wanted : {"CL_TYPE_MAIL", "CL_TYPE_ZIP"}) EXPECT_TRUE(by_container.contains(wanted)) << wanted;
  for (const auto& [kind, s] : by_container) {
    WriteBytes(dir.path() / "sample", FileOf(*s));
    const auto own = static_cast<uint8_t>(qze::ContainerTypeOf(kind));
    const auto other =
        static_cast<uint8_t>(qze::ContainerTypeOf(kind == "CL_TYPE_ZIP" ? "CL_TYPE_RAR" : "CL_TYPE_ZIP"));
    qz::test::Engine engine;
    ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);
    const std::string name = s->name.substr(0, qze::kDetectionNameSize - 1);
    struct Case {
      std::vector<uint8_t> chain;
      std::string expected;
    };
    for (const Case& c : {Case{{own}, name}, Case{{other, own}, name}, Case{{own, other}, ""},
                          Case{{qze::kContainerUnnamed}, ""}}) {
      const qze::EngineRequest r = engine.ScanInside(dir.File("sample"), c.chain);
      EXPECT_EQ(r.fFound ? r.szDetection : "", c.expected) << kind << " " << s->name;
    }
    const qze::EngineRequest outside = engine.Scan(dir.File("sample"));
    EXPECT_FALSE(outside.fFound) << kind << " " << s->name;
  }

  constexpr size_t kPerKind = 5;
  for (const Kind& kind : kinds) {
    std::vector<const Sample*> chosen;
    for (const Sample& s : eligible) {
      if (kind.is(s)) chosen.push_back(&s);
    }
    ASSERT_FALSE(chosen.empty()) << kind.what;
    // Spread over the collection rather than its first lines.
    for (size_t k = 0; k < std::min(kPerKind, chosen.size()); ++k) {
      const Sample& s = *chosen[k * chosen.size() / std::min(kPerKind, chosen.size())];
      WriteBytes(dir.path() / "sample", FileOf(s));
      qz::test::Engine engine;
      ASSERT_EQ(engine.Init({dir.File("set.vdf")}), 0);
      const qze::EngineRequest r = engine.Scan(dir.File("sample"));
      const std::string expected = kind.found ? s.name.substr(0, qze::kDetectionNameSize - 1) : "";
      EXPECT_EQ(r.fFound ? r.szDetection : "", expected) << kind.what << ": " << s.name;
    }
  }
}

// Bytes that the hexadecimal notation `hex` matches, chosen at random, in
// *out; false where the notation is not one this knows.
bool MatchingBytes(std::string_view hex, std::mt19937& rng, std::string* out) {
  auto nibble = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  auto filler = [&](uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) *out += static_cast<char>(rng() % 2 ? rng() % 256 : ' ' + rng() % 95);
  };
  size_t i = 0;
  while (i < hex.size()) {
    const char c = hex[i];
    if (i + 1 < hex.size() && (is_hex(c) || c == '?') && (is_hex(hex[i + 1]) || hex[i + 1] == '?')) {
      const int high = c == '?' ? static_cast<int>(rng() % 16) : nibble(c);
      const int low = hex[i + 1] == '?' ? static_cast<int>(rng() % 16) : nibble(hex[i + 1]);
      *out += static_cast<char>(high << 4 | low);
      i += 2;
    } else if (c == '*') {
      filler(rng() % 6);
      ++i;
    } else if (c == '{' || c == '[') {
      const size_t close = hex.find(c == '{' ? '}' : ']', i);
      if (close == std::string_view::npos) return false;
      const std::string range(hex.substr(i + 1, close - i - 1));
      const size_t dash = range.find('-');
      if (range.empty() || range.find_first_not_of("0123456789-") != std::string::npos || range == "-")
        return false;
      const uint64_t min = dash == 0 ? 0 : std::stoull(range);
      const uint64_t max = dash == std::string::npos  ? min
                           : dash + 1 == range.size() ? min + 6
                                                      : std::stoull(range.substr(dash + 1));
      filler(std::min<uint64_t>(min + rng() % (max - min + 1), 4096));
      i = close + 1;
    } else if (c == '(' || (c == '!' && i + 1 < hex.size() && hex[i + 1] == '(')) {
      const size_t open = hex.find('(', i), close = hex.find(')', i);
      if (close == std::string_view::npos) return false;
      const std::string inner(hex.substr(open + 1, close - open - 1));
      if (inner == "B" || inner == "L" || inner == "W") {
        if (inner != "B") *out += inner == "L" ? '\n' : ' ';
      } else {
        const std::vector<std::string> alternatives = Split(inner, '|');
        if (c == '!') {
          filler(alternatives[0].size() / 2);  // rarely one of the excluded
        } else if (!MatchingBytes(alternatives[rng() % alternatives.size()], rng, out)) {
          return false;
        }
      }
      i = close + 1;
    } else {
      return false;
    }
  }
  return true;
}

// Bytes for a subsignature or body pattern with its modifiers ("i", "w",
// "a", "f"): letters in random case, the wide or the ASCII form, blanks
// around a full word.
bool SubsignatureBytes(const std::string& field, std::mt19937& rng, std::string* out) {
  const size_t mods = field.find("::");
  std::string hex = field.substr(0, mods);
  const std::string modifiers = mods == std::string::npos ? "" : field.substr(mods + 2);
  if (hex.find('/') != std::string::npos) return false;  // a PCRE subsignature
  if (const size_t colon = hex.find(':'); colon != std::string::npos) hex = hex.substr(colon + 1);
  std::string bytes;
  if (!MatchingBytes(hex, rng, &bytes)) return false;
  if (modifiers.find('i') != std::string::npos) {
    for (char& ch : bytes) {
      if (std::isalpha(static_cast<unsigned char>(ch)) && rng() % 2) ch ^= 0x20;
    }
  }
  const bool wide = modifiers.find('w') != std::string::npos, ascii = modifiers.find('a') != std::string::npos;
  if (wide && (!ascii || rng() % 2)) bytes = Wide(bytes);
  if (modifiers.find('f') != std::string::npos) bytes = " " + bytes + " ";
  *out += bytes;
  return true;
}

// Of the files made from the collection's signatures, every one is
// scanned, or under the address sanitizer (many times slower) every eighth.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kEveryFixture = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kEveryFixture = 8;
#else
constexpr size_t kEveryFixture = 1;
#endif
#else
constexpr size_t kEveryFixture = 1;
#endif

TEST(PublishedCollection, LiteralFactorsFindWhatWholePatternsFind) {
  const fs::path source = CollectionDir();
  if (!fs::exists(source / "main.ldb.gz")) GTEST_SKIP() << "the published collection is not at " << source;
  ScratchDir dir;
  const fs::path db = dir.path() / "db";
  const std::map<std::string, std::string> files = UnpackCollection(source, db);
  qz::test::Engine factored, whole;
  for (const bool cores : {true, false}) {
    qze::compiler::CompileOptions options;
    options.clamav = {db.string()};
    options.output = (dir.path() / (cores ? "factored.vdf" : "whole.vdf")).string();
    options.build.literalCores = cores;
    ASSERT_EQ(qze::compiler::CompileDefinitions(options), std::vector<std::string>{});
  }
  ASSERT_EQ(factored.Init({dir.File("factored.vdf")}), 0);
  ASSERT_EQ(whole.Init({dir.File("whole.vdf")}), 0);

  // Per signature of the logical and body files: its subsignatures' bytes
  // one after another (then the first again, for the counts), inside a
  // program where it is a program's signature; and the same with one byte
  // changed.
  std::mt19937 rng(24);
  struct Fixture {
    std::string what, bytes;
  };
  std::vector<Fixture> fixtures;
  for (const std::string& line : Split(files.at("main.ldb"), '\n')) {
    const std::vector<std::string> f = Split(line, ';');
    if (f.size() < 4) continue;
    std::string body = "sample\n";
    bool known = true;
    for (size_t k = 3; known && k < f.size(); ++k) {
      known = SubsignatureBytes(f[k], rng, &body);
      body += " \n";
    }
    if (!known || !SubsignatureBytes(f[3], rng, &body)) continue;
    fixtures.push_back({f[0], f[1].find("Target:1") == std::string::npos ? body : InProgram(body)});
  }
  for (const std::string& line : Split(files.at("daily.ndb"), '\n')) {
    const std::vector<std::string> f = Split(line, ':');
    std::string body = "sample\n";
    if (f.size() >= 4 && SubsignatureBytes(f[3], rng, &body)) fixtures.push_back({f[0], body + "\n"});
  }
  ASSERT_GT(fixtures.size(), 18000u);
  int found = 0, compared = 0;
  for (size_t k = 0; k < fixtures.size(); k += kEveryFixture) {
    const Fixture& fixture = fixtures[k];
    std::string changed = fixture.bytes;
    changed[rng() % changed.size()] ^= static_cast<char>(1 + rng() % 255);
    for (const std::string& bytes : {fixture.bytes, changed}) {
      WriteBytes(dir.path() / "sample", bytes);
      const qze::EngineRequest expected = whole.Scan(dir.File("sample"));
      const qze::EngineRequest got = factored.Scan(dir.File("sample"));
      ASSERT_EQ(got.wStatus, expected.wStatus) << fixture.what;
      EXPECT_EQ(std::string(got.fFound ? got.szDetection : ""), expected.fFound ? expected.szDetection : "")
          << "file made from " << fixture.what;
      found += expected.fFound ? 1 : 0;
      ++compared;
    }
  }
  // Most files of the first kind hold their signature; many others hold
  // none (offsets, file types and sizes that the files do not have).
  EXPECT_GT(found, compared / 4) << found << " of " << compared;
}

}  // namespace
