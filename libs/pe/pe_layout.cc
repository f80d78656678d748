/*
 * Reads PE headers into a PeLayout and answers questions about places in the program from it.
 * ReadHeaders does the parsing for both public readers, which differ in the bounded read function
 * they pass and in whether the loader's stricter conditions apply. The layout then feeds
 * FileOffset, which turns image addresses into file offsets, and the functions that find where the
 * program ends. FindNamedResource uses both the layout and the file: it descends the resource tree
 * with FindEntry, and maps addresses at its start and at its end.
 */
#include "pe/pe_layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/little_endian.h"

namespace qz::pe {

using qz::platform::Fits;
using qz::platform::Le16;
using qz::platform::Le32;
using qz::platform::Le64;

namespace {

constexpr size_t kLfanew = 0x3C;
constexpr size_t kCoffSize = 20;
constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr size_t kPe32Fixed = 96;  // up to and with NumberOfRvaAndSizes
constexpr size_t kPe32PlusFixed = 112;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kLoaderRounding = 0x200;
constexpr uint32_t kHighBit = 0x80000000u;
// Entries of one resource directory looked at; programs have a handful.
constexpr unsigned kMaxEntries = 4096;

// Reads the headers through `read` (exact reads of the program's bytes, of
// which `available` exist). As loaded: none unless the loader would map the
// program, and only the directories NumberOfRvaAndSizes counts.
template <class Read>
std::optional<PeLayout> ReadHeaders(const Read& read, uint64_t available, bool asLoaded) {
  uint8_t dos[kLfanew + 4];
  if (!read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  PeLayout l;
  l.peOffset = Le32(dos + kLfanew);
  uint8_t nt[4 + kCoffSize];
  if (!read(l.peOffset, nt, sizeof nt) || Le32(nt) != 0x00004550) return std::nullopt;
  l.machine = Le16(nt + 4);
  const uint32_t count = Le16(nt + 6);
  const uint32_t optionalSize = Le16(nt + 20);
  // The 4ull makes the sum 64-bit, so an offset near 0xFFFFFFFF does not wrap to the start of the
  // file.
  const uint64_t optional = l.peOffset + 4ull + kCoffSize;
  uint8_t magicBytes[2];
  // A magic that cannot be read becomes 0 and is handled like an unknown one.
  const uint16_t magic = read(optional, magicBytes, sizeof magicBytes) ? Le16(magicBytes) : 0;
  // An unknown optional header is read as the 32-bit one.
  l.pe32Plus = magic == kPe32Plus;
  const size_t fixed = l.pe32Plus ? kPe32PlusFixed : kPe32Fixed;
  uint8_t h[kPe32PlusFixed];
  // Both conditions matter: the header must declare the fixed part and the bytes must exist.
  // Otherwise the fields below keep their zeros, and the loader's reading gives none.
  const bool whole = optionalSize >= fixed && read(optional, h, fixed);
  uint32_t directoryCount = 0;
  if (whole) {
    const std::span<const uint8_t> o(h, fixed);
    l.entry = Le32(o, 16);
    // The 64-bit header has an eight-byte image base at 24, the 32-bit one four bytes at 28; from
    // offset 32 to 63 the two forms agree.
    l.imageBase = l.pe32Plus ? Le64(o, 24) : Le32(o, 28);
    l.sectionAlignment = Le32(o, 32);
    l.fileAlignment = Le32(o, 36);
    l.imageSize = Le32(o, 56);
    l.headersSize = Le32(o, 60);
    // The count is the last word of the fixed part, at 92 or 108. The cap of 16 keeps the fill
    // further down within the array.
    directoryCount = std::min<uint32_t>(Le32(o, fixed - 4), 16);
  }
  // Bounded by the declared header size, not by the directory count. With 0xE0 bytes in a 32-bit
  // header, 96 + 8 * 16 = 224, so all 16 fit; a failed read leaves the remaining ones zero.
  for (size_t i = 0; i < l.directories.size() && fixed + 8 * (i + 1) <= optionalSize; ++i) {
    uint8_t d[8];
    if (!read(optional + fixed + 8 * i, d, sizeof d)) break;
    l.directories[i] = {Le32(d), Le32(d + 4)};
  }
  const uint64_t table = optional + optionalSize;
  // Uses the full count, even when fewer section headers are kept.
  l.tableEnd = table + kSectionHeaderSize * count;
  for (uint32_t i = 0; i < count && i < kMaxSections; ++i) {
    uint8_t s[kSectionHeaderSize];
    if (!read(table + kSectionHeaderSize * i, s, sizeof s)) return std::nullopt;
    PeSection section;
    std::memcpy(section.name.data(), s, section.name.size());
    section.virtualSize = Le32(s + 8);
    section.virtualAddress = Le32(s + 12);
    section.rawSize = Le32(s + 16);
    section.rawOffset = Le32(s + 20);
    section.characteristics = Le32(s + 36);
    l.sections.push_back(section);
  }
  if (asLoaded) {
    const bool maps =
        (magic == kPe32 || magic == kPe32Plus) && whole && count <= kMaxSections && l.tableEnd <= available;
    if (!maps) return std::nullopt;
    // Directories past the declared count were read above and are cleared here for the loader's
    // view only.
    std::fill(l.directories.begin() + directoryCount, l.directories.end(), PeDataDirectory{});
  }
  return l;
}

bool ReadFileAt(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at, void* out, size_t n) {
  size_t got = 0;
  // `at <= size` must come first: it keeps `size - at` from wrapping. A short read counts as a
  // failure.
  return at <= size && n <= size - at && file.ReadAt(at, out, n, &got) == 0 && got == n;
}

// Holds the file by reference, so it must not outlive it. Offsets inside the tree are relative to
// `base`.
struct ResourceDirectory {
  const qz::platform::RandomAccessFile& file;
  uint64_t size;
  uint64_t base;  // the file offset of the resource root
};

bool NameIs(const ResourceDirectory& d, uint32_t nameOffset, std::string_view name) {
  uint8_t length[2];
  // The name starts with its length in 16-bit units, not bytes: "DATA" has length 4 and eight
  // bytes after it. Comparing lengths first also bounds the allocation by the wanted name.
  if (!ReadFileAt(d.file, d.size, d.base + nameOffset, length, 2) || Le16(length) != name.size()) return false;
  std::vector<uint8_t> units(name.size() * 2);
  if (!ReadFileAt(d.file, d.size, d.base + nameOffset + 2, units.data(), units.size())) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const uint32_t c = Le16(&units[2 * i]);
    // Units from 0x80 up are rejected before toupper, whose argument must fit an unsigned char.
    if (c >= 0x80 || std::toupper(static_cast<int>(c)) != std::toupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// The entry (its offset word) of the directory at `at` that matches: by
// number, by name, or the first one when neither is given.
std::optional<uint32_t> FindEntry(const ResourceDirectory& d, uint64_t at, std::optional<uint32_t> id,
                                  std::string_view name) {
  uint8_t head[16];
  if (!ReadFileAt(d.file, d.size, d.base + at, head, sizeof head)) return std::nullopt;
  // The two counts can add up to 131070, hence the limit in the loop.
  const unsigned named = Le16(head + 12), numbered = Le16(head + 14);
  for (unsigned i = 0; i < named + numbered && i < kMaxEntries; ++i) {
    uint8_t entry[8];
    if (!ReadFileAt(d.file, d.size, d.base + at + 16 + 8ull * i, entry, sizeof entry)) return std::nullopt;
    const uint32_t key = Le32(entry);
    const bool byName = (key & kHighBit) != 0;
    // A given `id` decides alone and skips named entries. Without one, an empty `name` takes the
    // first entry of either kind.
    const bool match = id ? !byName && key == *id : name.empty() || (byName && NameIs(d, key & ~kHighBit, name));
    // The high bit is left in the result, since the caller needs it to tell a subdirectory from a
    // data entry.
    if (match) return Le32(entry + 4);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> FileOffset(const PeLayout& layout, uint64_t rva) {
  for (const PeSection& s : layout.sections) {
    const uint64_t extent = std::max(s.virtualSize, s.rawSize);
    // The raw size decides in the end: with address 0x1000, raw size 0x200 and raw offset 0x400,
    // 0x1010 maps to 0x410, but 0x1300 to nothing however large the virtual size is. The result is
    // not checked against the file's size; callers must do that.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < extent && rva - s.virtualAddress < s.rawSize) {
      return s.rawOffset + (rva - s.virtualAddress);
    }
  }
  return std::nullopt;
}

std::optional<PeLayout> ReadPeLayout(std::span<const uint8_t> bytes) {
  const auto read = [bytes](uint64_t at, void* out, size_t n) {
    if (!Fits(bytes, at, n)) return false;
    std::memcpy(out, bytes.data() + at, n);
    return true;
  };
  return ReadHeaders(read, bytes.size(), true);
}

std::optional<PeLayout> ReadPeHeaders(const qz::platform::RandomAccessFile& file, uint64_t size) {
  const auto read = [&file, size](uint64_t at, void* out, size_t n) { return ReadFileAt(file, size, at, out, n); };
  return ReadHeaders(read, size, false);
}

uint32_t LoaderRawOffset(const PeLayout& layout, const PeSection& section) {
  // Clears the low nine bits: 0x3F0 becomes 0x200.
  return layout.fileAlignment >= kLoaderRounding ? section.rawOffset & ~(kLoaderRounding - 1) : section.rawOffset;
}

uint64_t PeFileExtent(const PeLayout& layout, uint64_t available, bool withOverlay) {
  if (withOverlay) return available;
  uint64_t end = layout.tableEnd;
  for (const PeSection& s : layout.sections) {
    // A section without raw data occupies nothing, so its offset is ignored. The sum is 64-bit so
    // that two large fields cannot wrap.
    if (s.rawSize != 0) end = std::max<uint64_t>(end, uint64_t{s.rawOffset} + s.rawSize);
  }
  return std::min(end, available);
}

uint64_t SectionsEnd(const PeLayout& layout) {
  uint64_t end = layout.tableEnd;
  // Unlike PeFileExtent, this is not limited to the file's size, so the result can lie past its
  // end.
  for (const PeSection& s : layout.sections) end = std::max<uint64_t>(end, uint64_t{s.rawOffset} + s.rawSize);
  return end;
}

uint64_t SectionsEnd(const qz::platform::RandomAccessFile& file, uint64_t size) {
  const std::optional<PeLayout> layout = ReadPeHeaders(file, size);
  return layout ? SectionsEnd(*layout) : 0;
}

const PeSection* SectionAt(const PeLayout& layout, uint32_t rva) {
  for (const PeSection& s : layout.sections) {
    const uint32_t size = std::max(s.virtualSize, s.rawSize);
    // Returns a pointer into the layout's own vector, valid only while that vector is neither
    // changed nor destroyed.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < size) return &s;
  }
  return nullptr;
}

std::optional<ResourceData> FindNamedResource(const qz::platform::RandomAccessFile& file, uint64_t size,
                                              const PeLayout& layout, uint32_t type, std::string_view name) {
  const uint32_t resourceRva = layout.directories[kDirectoryResource].address;
  if (resourceRva == 0) return std::nullopt;
  const std::optional<uint64_t> base = FileOffset(layout, resourceRva);
  if (!base) return std::nullopt;
  const ResourceDirectory d{file, size, *base};
  // Three levels: type, name, language; the first two lead to directories.
  const std::optional<uint32_t> types = FindEntry(d, 0, type, "");
  // The high bit must be set on the first two levels, which lead to directories, and clear on the
  // third, which leads to a data entry.
  if (!types || (*types & kHighBit) == 0) return std::nullopt;
  const std::optional<uint32_t> names = FindEntry(d, *types & ~kHighBit, std::nullopt, name);
  if (!names || (*names & kHighBit) == 0) return std::nullopt;
  const std::optional<uint32_t> language = FindEntry(d, *names & ~kHighBit, std::nullopt, "");
  if (!language || (*language & kHighBit) != 0) return std::nullopt;
  uint8_t data[8];
  if (!ReadFileAt(file, size, *base + *language, data, sizeof data)) return std::nullopt;
  // The data entry is found relative to the resource root, but the address it holds is relative to
  // the image, so it needs mapping again.
  const std::optional<uint64_t> offset = FileOffset(layout, Le32(data));
  if (!offset) return std::nullopt;
  // Cuts the size to the file: with 1000 bytes, offset 900 and a stated size of 300, 100 remain.
  // The inner min gives 0 instead of wrapping when the offset lies past the end.
  return ResourceData{*offset, std::min<uint64_t>(Le32(data + 4), size - std::min(size, *offset))};
}

}  // namespace qz::pe
