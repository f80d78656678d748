// What the engine reads from program headers: files shorter than their
// headers declare, entry points outside the image, headers no loader takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "unpack/executable_header.h"

namespace qz::test {
namespace {

qze::ExecutableHeader Read(const std::string& file) {
  return qze::ReadExecutableHeader(BytesOf(file), file.size());
}

struct Verdicts {
  qze::ExecutableKind kind;
  bool badHeader;
  bool shortFile;
  bool badStart;
};

void Expect(const std::string& what, const std::string& file, Verdicts want) {
  const qze::ExecutableHeader h = Read(file);
  EXPECT_EQ(h.kind, want.kind) << what;
  EXPECT_EQ(h.badHeader, want.badHeader) << what;
  EXPECT_EQ(h.shortFile, want.shortFile) << what;
  EXPECT_EQ(h.badStart, want.badStart) << what;
}

TEST(ExecutableHeader, PeVerdicts) {
  using K = qze::ExecutableKind;
  const std::string sound = PeProgram();
  Expect("sound program", sound, {K::kPe, false, false, false});
  Expect("cut inside the last section", sound.substr(0, sound.size() - 1), {K::kPe, false, true, false});
  Expect("cut inside the section table", sound.substr(0, 0x100), {K::kPe, false, true, false});

  PeLayout big_raw;
  big_raw.sections = {{".text", 0x100, 0x400}};  // raw data beyond the virtual size is not mapped
  Expect("raw data larger than the virtual size", PeProgram(big_raw).substr(0, 0x200 + 0x100),
         {K::kPe, false, false, false});

  PeLayout far_entry;
  far_entry.entry = 0x2000;  // the image ends at 0x2000
  Expect("entry at the image's end", PeProgram(far_entry), {K::kPe, false, false, true});
  far_entry.entry = 0;
  Expect("no entry point (a library)", PeProgram(far_entry), {K::kPe, false, false, false});
  PeLayout plus;
  plus.optional_magic = 0x20B;
  Expect("64-bit program", PeProgram(plus), {K::kPe, false, false, false});
  PeLayout unknown;
  unknown.optional_magic = 0x1234;
  Expect("unknown optional header", PeProgram(unknown), {K::kPe, true, false, false});
  PeLayout many;
  many.sections.assign(97, {".s", 0x1000, 0});
  Expect("more sections than the loader takes", PeProgram(many), {K::kPe, true, false, false});
}

TEST(ExecutableHeader, DosVerdicts) {
  using K = qze::ExecutableKind;
  Expect("sound DOS program", DosProgram({}), {K::kDos, false, false, false});
  Expect("image longer than the file", DosProgram({.pages = 3}), {K::kDos, false, true, false});
  Expect("entry beyond the load module", DosProgram({.cs = 0x30}), {K::kDos, false, false, true});
  Expect("entry through the segment wrap, at the start", DosProgram({.cs = 0xFFF0, .ip = 0x100}),
         {K::kDos, false, false, false});
  Expect("header larger than the image", DosProgram({.header_paragraphs = 0x40}), {K::kDos, true, false, false});
  Expect("no pages", DosProgram({.pages = 0}), {K::kDos, true, false, false});
  Expect("too short for a DOS header", std::string("MZ\x90\x00\x03", 5), {K::kDos, true, false, false});
  // A relocation table at 0x40 leaves room for a new header's offset.
  Expect("new header offset beyond the end", DosProgram({.relocations_at = 0x40, .new_header = 0x1000}),
         {K::kDos, true, false, false});
  Expect("Windows stub without a new header",
         DosProgram({.relocations_at = 0x40, .new_header = 0, .windows_stub_text = true}),
         {K::kDos, true, false, false});
  Expect("DOS program with its relocations at 0x40", DosProgram({.relocations_at = 0x40}),
         {K::kDos, false, false, false});
  std::string ne = DosProgram({.relocations_at = 0x40, .new_header = 0x100, .windows_stub_text = true});
  ne.replace(0x100, 2, "NE");
  Expect("16-bit Windows program", ne, {K::kNew, false, false, false});

  Expect("ELF program", ElfProgram(), {K::kElf, false, false, false});
  // Text that starts with "MZ" is taken for a broken header, and for no more.
  Expect("text", "MZ is what this note starts with, and nothing more", {K::kDos, true, false, false});
  Expect("empty", "", {K::kNone, false, false, false});
}

// Real programs, packed ones included, whose headers are sound.
TEST(ExecutableHeader, ProgramsOfTheTestCorpusAreSound) {
  const std::filesystem::path corpus = "/usr/share/clamav-testfiles";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "clamav-testfiles is not installed";
  int programs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const qze::ExecutableHeader h = Read(file);
    if (h.kind != qze::ExecutableKind::kPe) continue;
    ++programs;
    EXPECT_FALSE(h.badHeader || h.shortFile || h.badStart) << entry.path();
  }
  EXPECT_GT(programs, 10);
}

}  // namespace
}  // namespace qz::test
