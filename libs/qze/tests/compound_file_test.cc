// The compound file reader: sound files open and their streams read back;
// broken structures are told apart as damaged, and never read out of bounds
// or followed in circles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "checks/compound_file.h"
#include "checks/file_checks.h"
#include "fixtures/bytes.h"
#include "fixtures/compound_file_writer.h"
#include "fixtures/vba_fixtures.h"
#include "qze/engine_records.h"

namespace qz::test {
namespace {

qze::CompoundStatus Open(const std::string& file) {
  const qze::ByteSource source(BytesOf(file));
  qze::CompoundFile cf;
  return cf.Open(&source);
}

const std::string kSmall(300, 's');   // in the mini stream
const std::string kLarge(9000, 'L');  // in sectors of its own

std::string Sample() { return WriteCompoundFile({{"Data/small", kSmall}, {"Data/large", kLarge}, {"top", "t"}}); }

TEST(CompoundFile, StreamsReadBackFromBothKindsOfSector) {
  const std::string file = Sample();
  const qze::ByteSource source(BytesOf(file));
  qze::CompoundFile cf;
  ASSERT_EQ(cf.Open(&source), qze::CompoundStatus::kOk);
  std::map<std::string, uint32_t> by_name;
  for (uint32_t i = 0; i < cf.entries().size(); ++i) {
    by_name[std::string(cf.entries()[i].name.begin(), cf.entries()[i].name.end())] = i;
  }
  ASSERT_EQ(cf.Children(0).size(), 2u);
  EXPECT_EQ(cf.Children(by_name["Data"]).size(), 2u);
  std::vector<uint8_t> out;
  ASSERT_EQ(cf.ReadStream(by_name["small"], 1 << 20, &out), qze::CompoundStatus::kOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), kSmall);
  ASSERT_EQ(cf.ReadStream(by_name["large"], 1 << 20, &out), qze::CompoundStatus::kOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), kLarge);
  ASSERT_EQ(cf.ReadStream(by_name["large"], 5000, &out), qze::CompoundStatus::kOk);
  EXPECT_EQ(out.size(), 5000u);
  EXPECT_TRUE(qze::EntryNameIs(cf.entries()[by_name["Data"]].name, "DATA"));
}

TEST(CompoundFile, BrokenStructuresAreDamaged) {
  const std::string sound = Sample();
  const CompoundLayout at = LayoutOf(sound);
  const uint32_t directory_sector = static_cast<uint32_t>(at.directory / 512 - 1);
  // Entry 1 is the first one in the root, entry 2 the next.
  auto entry = [&](int i) { return at.directory + 128 * i; };
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
  };
  const Case cases[] = {
      {"cut inside the header", [](std::string* f) { f->resize(300); }},
      {"cut before its directory", [&](std::string* f) { f->resize(at.directory); }},
      {"byte order mark", [](std::string* f) { (*f)[28] = 0; }},
      {"sector size of another version", [](std::string* f) { (*f)[30] = 12; }},
      {"more allocation sectors than the file has", [](std::string* f) { Put32(f, 44, 1000); }},
      {"allocation sector beyond the end", [](std::string* f) { Put32(f, 76, 5000); }},
      {"directory chain in a circle",
       [&](std::string* f) { Put32(f, at.fat + 4 * directory_sector, directory_sector); }},
      {"directory chain leaving the file", [&](std::string* f) { Put32(f, at.fat + 4 * directory_sector, 4000); }},
      {"root of the wrong type", [&](std::string* f) { (*f)[entry(0) + 66] = 1; }},
      {"entry of an unknown type", [&](std::string* f) { (*f)[entry(1) + 66] = 9; }},
      {"sibling pointing back", [&](std::string* f) { Put32(f, entry(1) + 72, 1); }},
      {"child beyond the directory", [&](std::string* f) { Put32(f, entry(0) + 76, 70000); }},
      {"stream longer than its chain",
       [&](std::string* f) {
         for (int i = 1; i < 6; ++i) {
           if ((*f)[entry(i) + 66] == 2) Put32(f, entry(i) + 120, 90000);
         }
       }},
  };
  EXPECT_EQ(Open(sound), qze::CompoundStatus::kOk);
  for (const auto& c : cases) {
    std::string file = sound;
    c.damage(&file);
    EXPECT_EQ(Open(file), qze::CompoundStatus::kDamaged) << c.what;
  }
}

// Every byte of a document with macros changed in turn: the checks end, and
// whatever they answer is one of their bits.
TEST(CompoundFile, ChecksSurviveEveryByteChanged) {
  const std::string sound = WordDocumentWithMacros(SuspiciousModules());
  const uint32_t known = qze::kWarnOle2Corrupt | qze::kWarnMacroVirus;
  for (size_t i = 0; i < sound.size(); ++i) {
    for (char value : {'\xFF', '\x00'}) {
      std::string file = sound;
      file[i] = value == file[i] ? static_cast<char>(~value) : value;
      qze::FileChecks checks(L"letter.doc", qze::kScanMacroHeuristic);
      checks.OnHead(BytesOf(file), file.size());
      checks.AfterPass(qze::ByteSource(BytesOf(file)));
      ASSERT_EQ(checks.answer().warnings & ~known, 0u) << i;
    }
  }
}

TEST(CompoundFile, DocumentsOfTheTestCorpusOpen) {
  const std::filesystem::path corpus = "/usr/share/clamav-testfiles";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "clamav-testfiles is not installed";
  for (const char* name : {"clam.ole.doc", "clam.ppt"}) {
    std::ifstream in(corpus / name, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(qze::IsCompoundFile(BytesOf(file))) << name;
    EXPECT_EQ(Open(file), qze::CompoundStatus::kOk) << name;
  }
}

}  // namespace
}  // namespace qz::test
