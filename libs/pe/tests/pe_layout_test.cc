// One reader of PE headers, two readings: as the loader maps a program (the
// engine's) and as far as its headers can be read (the archive library's).
#include "pe/pe_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "fixtures/scratch_dir.h"
#include "platform/file_io.h"

namespace qz::pe {
namespace {

using test::Put16;
using test::Put32;

// The signature stands at 0x80 in these programs, so the COFF header follows at 0x84 and the
// optional header at 0x98.
constexpr size_t kCoff = 0x84, kOptional = kCoff + 20;

// Writes the bytes to a scratch file first, because ReadPeHeaders takes an open file where
// ReadPeLayout takes a buffer.
std::optional<PeLayout> HeadersOfFile(const std::string& bytes) {
  ScratchDir dir;
  const std::wstring path = dir.File("program.exe");
  platform::File out;
  EXPECT_EQ(platform::CreateExclusive(path, 0600, &out), 0);
  out.Write(bytes.data(), bytes.size());
  out.Close();
  platform::RandomAccessFile file;
  EXPECT_EQ(file.Open(path), 0);
  return ReadPeHeaders(file, bytes.size());
}

TEST(PeLayout, WhatTheLoaderMapsAndWhatTheHeadersState) {
  test::PeLayout two;
  two.sections = {{".text", 0x1800, 0x400}, {".rsrc", 0x800, 0x200}};
  const std::string program = test::PeProgram(two);
  // A resource directory, and NumberOfRvaAndSizes 2: the loader sees none.
  std::string fewDirectories = program;
  // Directory 2 lies at 96 + 2 * 8 in the 32-bit optional header, and the count at 92. A count of
  // 2 covers only directories 0 and 1, so the loader's reading must drop this one.
  Put32(&fewDirectories, kOptional + 96 + 16, 0x3000);
  Put32(&fewDirectories, kOptional + 92, 2);
  std::string unknownMagic = program;
  Put16(&unknownMagic, kOptional, 0x999);
  std::string shortOptional = program;
  // This field is the optional header's size. 64 is below the 96 fixed bytes, so the loader's
  // reading fails, while the other takes the section table from 64 bytes on.
  Put16(&shortOptional, kCoff + 16, 64);
  test::PeLayout many;
  // One more than kMaxSections: the loader's reading refuses it, the other keeps the first 96.
  many.sections.assign(97, {".s", 0x10, 0});
  const std::string manySections = test::PeProgram(many);
  std::string noSignature = program;
  // Offset 0x81 is the 'E' of the signature.
  noSignature[0x81] = 'X';
  std::string cutTable = program.substr(0, kOptional + 0xE0 + 40);  // one of two section headers
  struct Case {
    const char* what;
    const std::string& bytes;
    bool mapped;        // ReadPeLayout gives a layout
    bool headers;       // ReadPeHeaders gives one
    size_t sections;    // as read
    uint32_t resource;  // the resource directory's address, as read
  };
  const Case cases[] = {
      {"two sections", program, true, true, 2, 0},
      {"two directories", fewDirectories, true, true, 2, 0x3000},
      {"unknown optional header", unknownMagic, false, true, 2, 0},
      {"optional header too short", shortOptional, false, true, 2, 0},
      {"97 sections", manySections, false, true, kMaxSections, 0},
      {"no PE signature", noSignature, false, false, 0, 0},
      {"section table cut", cutTable, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<PeLayout> mapped = ReadPeLayout(test::BytesOf(c.bytes));
    const std::optional<PeLayout> headers = HeadersOfFile(c.bytes);
    ASSERT_EQ(mapped.has_value(), c.mapped) << c.what;
    ASSERT_EQ(headers.has_value(), c.headers) << c.what;
    // The checks below dereference the layouts, so a case that rightly gives none stops here.
    if (!headers) continue;
    EXPECT_EQ(headers->sections.size(), c.sections) << c.what;
    EXPECT_EQ(headers->directories[kDirectoryResource].address, c.resource) << c.what;
    if (!mapped) continue;
    // Holds for the "two directories" case too, where the plain reading shows 0x3000.
    EXPECT_EQ(mapped->directories[kDirectoryResource].address, 0u) << c.what;
    EXPECT_EQ(mapped->sections.size(), headers->sections.size()) << c.what;
    EXPECT_EQ(mapped->tableEnd, headers->tableEnd) << c.what;
    EXPECT_EQ(mapped->entry, 0x1000u) << c.what;
  }
  // The table's end counts all 97 headers though only 96 are kept.
  EXPECT_EQ(HeadersOfFile(manySections)->tableEnd, kOptional + 0xE0 + 97 * 40);
}

TEST(PeLayout, WhereTheProgramEndsAndWhatFollowsIt) {
  test::PeLayout layout;
  layout.sections = {{".text", 0x1000, 0x200}, {".bss", 0x1000, 0}};
  std::string program = test::PeProgram(layout);
  // A section without raw data whose raw offset points past the others.
  Put32(&program, kOptional + 0xE0 + 40 + 20, 0x5000);
  const std::optional<PeLayout> l = ReadPeLayout(test::BytesOf(program + "overlay"));
  ASSERT_TRUE(l);
  // The 7 is the length of "overlay". Neither those bytes nor the raw offset 0x5000 of the empty
  // section may extend the program.
  EXPECT_EQ(PeFileExtent(*l, program.size() + 7, false), program.size());
  EXPECT_EQ(PeFileExtent(*l, program.size() + 7, true), program.size() + 7);
  EXPECT_EQ(SectionsEnd(*l), 0x5000u) << "an installer's data is looked for past every raw offset";
  ASSERT_NE(SectionAt(*l, 0x1010), nullptr);
  EXPECT_EQ(std::string(SectionAt(*l, 0x1010)->name.data(), 5), ".text");
  // An address past every section gives null, not the nearest section.
  EXPECT_EQ(SectionAt(*l, 0x9000), nullptr);
}

}  // namespace
}  // namespace qz::pe
