// The published collection in ../shared/outside/published-signatures (half
// of a real main.ldb with its hash, body and allow lists): it compiles whole,
// and files made from a sample of its logical signatures of each kind (and
// for three of its PCRE signatures) are found under the signature's name;
// those of its container signatures only inside a container of their kind.
// Skipped where the collection is not there.
#include <archive.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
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
  if (s.description.find("Target:1") == std::string::npos) return file;
  qz::test::PeLayout layout;
  const uint32_t raw = static_cast<uint32_t>((file.size() + 0x1FF) & ~size_t{0x1FF});
  layout.sections = {{".text", 0x1000 + raw, raw}};
  std::string program = qz::test::PeProgram(layout);
  program.replace(0x200, file.size(), file);
  return program;
}

TEST(PublishedCollection, CompilesWholeAndFindsASampleOfEachKind) {
  const fs::path source = CollectionDir();
  if (!fs::exists(source / "main.ldb.gz")) GTEST_SKIP() << "the published collection is not at " << source;
  ScratchDir dir;
  const fs::path db = dir.path() / "db";
  fs::create_directory(db);
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.path().extension() != ".gz") continue;
    const std::string name = entry.path().stem().string();
    files[name] = Gunzip(entry.path());
    WriteBytes(db / name, files[name]);
  }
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

  const std::vector<Sample> eligible = Eligible(files["main.ldb"]);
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
    ASSERT_NE(files["main.ldb"].find(m.name + ";"), std::string::npos) << m.name;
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

}  // namespace
