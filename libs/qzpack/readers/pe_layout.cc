/*
 * Turns the headers of a Windows program into a list of sections, then uses that list to translate
 * image addresses into file offsets. FindNamedResource needs the layout that ReadPeLayout returns
 * for the same file: it locates the resource root through it, descends the directories with
 * FindEntry, and translates the address of the data at the end. Reads go through ReadAt, which
 * checks them against the file's size, so a damaged offset ends the lookup with an empty result.
 * Nothing is kept between calls.
 */
#include "readers/pe_layout.h"

#include <algorithm>
#include <cctype>

#include "platform/little_endian.h"

namespace qzpack {

using qz::platform::Le16;
using qz::platform::Le32;

namespace {

// Bounds the section headers read, whatever the 16-bit count in the file says.
constexpr unsigned kMaxSections = 96;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kHighBit = 0x80000000u;
// Entries of one resource directory looked at; programs have a handful.
constexpr unsigned kMaxEntries = 4096;

bool ReadAt(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at, void* out, size_t n) {
  size_t got = 0;
  // `at <= size` comes first so that `size - at` cannot wrap; a short read counts as failure.
  return at <= size && n <= size - at && file.ReadAt(at, out, n, &got) == 0 && got == n;
}

// The file offset of an address of the loaded image.
std::optional<uint64_t> FileOffset(const PeLayout& layout, uint64_t rva) {
  for (const PeSection& s : layout.sections) {
    const uint64_t extent = std::max(s.virtualSize, s.rawSize);
    // The address must fall within the raw bytes, since the rest of a section exists in memory
    // alone. With rva 0x1000, rawOffset 0x400 and rawSize 0x200, address 0x1010 gives 0x410, while
    // 0x1200 gives nothing.
    if (rva >= s.rva && rva - s.rva < extent && rva - s.rva < s.rawSize) return s.rawOffset + (rva - s.rva);
  }
  return std::nullopt;
}

// Offsets inside the resource tree count from its root, so `base` is added to each before reading.
// It borrows `file`, which must outlive it.
struct Directory {
  const qz::platform::RandomAccessFile& file;
  uint64_t size;
  uint64_t base;  // the file offset of the resource root
};

bool NameIs(const Directory& d, uint32_t nameOffset, std::string_view name) {
  uint8_t length[2];
  // The name is stored as a 16-bit count of UTF-16 units, then the units; comparing counts first
  // avoids reading names that cannot match.
  if (!ReadAt(d.file, d.size, d.base + nameOffset, length, 2) || Le16(length) != name.size()) return false;
  std::vector<uint8_t> units(name.size() * 2);
  if (!ReadAt(d.file, d.size, d.base + nameOffset + 2, units.data(), units.size())) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const uint32_t c = Le16(&units[2 * i]);
    // Units from 0x80 up are refused before toupper, which is defined just for unsigned char
    // values and EOF.
    if (c >= 0x80 || std::toupper(static_cast<int>(c)) != std::toupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// The entry (its offset word) of the directory at `at` that matches: by
// number, by name, or the first one when neither is given.
std::optional<uint32_t> FindEntry(const Directory& d, uint64_t at, std::optional<uint32_t> id,
                                  std::string_view name) {
  uint8_t head[16];
  if (!ReadAt(d.file, d.size, d.base + at, head, sizeof head)) return std::nullopt;
  const unsigned named = Le16(head + 12), numbered = Le16(head + 14);
  // Named and numbered entries form one array of 8-byte entries after the 16-byte head, so a
  // single index covers both.
  for (unsigned i = 0; i < named + numbered && i < kMaxEntries; ++i) {
    uint8_t entry[8];
    if (!ReadAt(d.file, d.size, d.base + at + 16 + 8ull * i, entry, sizeof entry)) return std::nullopt;
    const uint32_t key = Le32(entry);
    const bool byName = (key & kHighBit) != 0;
    // The key's high bit marks a name offset; without it the key is a number.
    const bool match = id ? !byName && key == *id : name.empty() || (byName && NameIs(d, key & ~kHighBit, name));
    if (match) return Le32(entry + 4);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PeLayout> ReadPeLayout(const qz::platform::RandomAccessFile& file, uint64_t size) {
  uint8_t dos[64];
  if (!ReadAt(file, size, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  const uint32_t pe = Le32(dos + 60);
  uint8_t nt[24];
  if (!ReadAt(file, size, pe, nt, sizeof nt) || Le32(nt) != 0x00004550) return std::nullopt;
  PeLayout layout;
  const uint32_t sections = Le16(nt + 6);
  const uint32_t optionalSize = Le16(nt + 20);
  const uint64_t table = pe + 24ull + optionalSize;
  // The data directories follow 96 bytes of a 32-bit optional header, 112 of a 64-bit one.
  uint8_t magic[2];
  // A 64-bit header needs an optional size of at least 112 + 24 = 136 for the resource entry to
  // exist, a 32-bit one 96 + 24 = 120. If it is absent, resourceRva stays 0 and the layout is
  // still returned.
  const uint64_t directories = ReadAt(file, size, pe + 24, magic, 2) && Le16(magic) == 0x20B ? 112 : 96;
  uint8_t resource[8];
  if (optionalSize >= directories + 8 * (kResourceDirectory + 1) &&
      ReadAt(file, size, pe + 24 + directories + 8 * kResourceDirectory, resource, sizeof resource)) {
    layout.resourceRva = Le32(resource);
  }
  layout.sectionsEnd = table + 40ull * sections;
  for (uint32_t i = 0; i < sections && i < kMaxSections; ++i) {
    uint8_t s[40];
    if (!ReadAt(file, size, table + 40ull * i, s, sizeof s)) return std::nullopt;
    // PeSection's field order differs from the header's, hence the offsets 12, 8, 20, 16.
    layout.sections.push_back({Le32(s + 12), Le32(s + 8), Le32(s + 20), Le32(s + 16)});
    // Widened before adding: 0xFFFFFF00 + 0x200 would wrap in 32 bits.
    layout.sectionsEnd = std::max<uint64_t>(layout.sectionsEnd, static_cast<uint64_t>(Le32(s + 20)) + Le32(s + 16));
  }
  return layout;
}

uint64_t SectionsEnd(const qz::platform::RandomAccessFile& file, uint64_t size) {
  const std::optional<PeLayout> layout = ReadPeLayout(file, size);
  return layout ? layout->sectionsEnd : 0;
}

std::optional<ResourceData> FindNamedResource(const qz::platform::RandomAccessFile& file, uint64_t size,
                                           const PeLayout& layout, uint32_t type, std::string_view name) {
  if (layout.resourceRva == 0) return std::nullopt;
  const std::optional<uint64_t> base = FileOffset(layout, layout.resourceRva);
  if (!base) return std::nullopt;
  const Directory d{file, size, *base};
  // Three levels: type, name, language; the first two lead to directories.
  const std::optional<uint32_t> types = FindEntry(d, 0, type, "");
  // A set high bit in the offset word means a subdirectory; the language level below must have it
  // clear, as it leads to data.
  if (!types || (*types & kHighBit) == 0) return std::nullopt;
  const std::optional<uint32_t> names = FindEntry(d, *types & ~kHighBit, std::nullopt, name);
  if (!names || (*names & kHighBit) == 0) return std::nullopt;
  const std::optional<uint32_t> language = FindEntry(d, *names & ~kHighBit, std::nullopt, "");
  if (!language || (*language & kHighBit) != 0) return std::nullopt;
  uint8_t data[8];
  if (!ReadAt(file, size, *base + *language, data, sizeof data)) return std::nullopt;
  // Unlike the tree's offsets, this is an image address, so it goes through the sections.
  const std::optional<uint64_t> offset = FileOffset(layout, Le32(data));
  if (!offset) return std::nullopt;
  // The stated size is clipped to the file: offset 900 and size 300 in a 1000-byte file give 100.
  return ResourceData{*offset, std::min<uint64_t>(Le32(data + 4), size - std::min(size, *offset))};
}

}  // namespace qzpack
