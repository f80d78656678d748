/*
 * Reads PE headers into a PeLayout and answers questions about sections and file extent from it.
 * ReadPeLayout checks that each range lies within the buffer before it reads there, and gives up
 * at the first that does not. The other functions see only the layout: section offsets and sizes
 * in it are what the file declares, not yet compared with the bytes present.
 */
#include "unpack/pe_layout.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace qze {

using qz::platform::Fits;
using qz::platform::Le16;
using qz::platform::Le32;
using qz::platform::Le64;

namespace {

constexpr size_t kLfanew = 0x3C;
constexpr size_t kCoffSize = 20;
constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr size_t kPe32Fixed = 96;       // up to and with NumberOfRvaAndSizes
constexpr size_t kPe32PlusFixed = 112;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;   // what the system loader accepts
constexpr uint32_t kLoaderRounding = 0x200;

}  // namespace

std::optional<PeLayout> ReadPeLayout(std::span<const uint8_t> bytes) {
  if (!Fits(bytes, 0, kLfanew + 4) || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
  PeLayout l;
  l.peOffset = Le32(bytes, kLfanew);
  const uint64_t coff = l.peOffset + 4ull;
  const uint64_t optional = coff + kCoffSize;
  // Covers the signature, the COFF header and the two bytes of the optional header's magic, so the
  // reads down to the magic need no check of their own.
  if (!Fits(bytes, l.peOffset, 4 + kCoffSize + 2) || Le32(bytes, l.peOffset) != 0x00004550) {
    return std::nullopt;
  }
  l.machine = Le16(bytes, coff);
  const uint16_t count = Le16(bytes, coff + 2);
  const uint16_t optional_size = Le16(bytes, coff + 16);
  const uint16_t magic = Le16(bytes, optional);
  if (magic != kPe32 && magic != kPe32Plus) return std::nullopt;
  l.pe32Plus = magic == kPe32Plus;
  const size_t fixed = l.pe32Plus ? kPe32PlusFixed : kPe32Fixed;
  if (optional_size < fixed || count > kMaxSections || !Fits(bytes, optional, fixed)) return std::nullopt;
  l.entry = Le32(bytes, optional + 16);
  // The 64-bit form widens the image base to eight bytes and starts it four bytes earlier. The
  // fields read below stand at the same offsets in both forms.
  l.imageBase = l.pe32Plus ? Le64(bytes, optional + 24) : Le32(bytes, optional + 28);
  l.sectionAlignment = Le32(bytes, optional + 32);
  l.fileAlignment = Le32(bytes, optional + 36);
  l.imageSize = Le32(bytes, optional + 56);
  l.headersSize = Le32(bytes, optional + 60);
  const uint32_t directories = std::min<uint32_t>(Le32(bytes, optional + fixed - 4), 16);
  // Entries must also lie within the declared optional header: with 224 bytes in PE32, (224 - 96)
  // / 8 = 16 fit. Entries not read stay zero.
  for (uint32_t i = 0; i < directories && (fixed + 8 * (i + 1)) <= optional_size; ++i) {
    if (!Fits(bytes, optional + fixed + 8 * i, 8)) return std::nullopt;
    l.directories[i] = {Le32(bytes, optional + fixed + 8 * i), Le32(bytes, optional + fixed + 8 * i + 4)};
  }
  // The section table follows the declared size of the optional header, not the last directory
  // read.
  const uint64_t table = optional + optional_size;
  if (!Fits(bytes, table, kSectionHeaderSize * count)) return std::nullopt;
  l.tableEnd = static_cast<uint32_t>(table + kSectionHeaderSize * count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = table + kSectionHeaderSize * i;
    PeSectionEntry s;
    std::copy_n(bytes.begin() + at, s.name.size(), s.name.begin());
    s.virtualSize = Le32(bytes, at + 8);
    s.virtualAddress = Le32(bytes, at + 12);
    s.rawSize = Le32(bytes, at + 16);
    s.rawOffset = Le32(bytes, at + 20);
    s.characteristics = Le32(bytes, at + 36);
    l.sections.push_back(s);
  }
  return l;
}

uint32_t LoaderRawOffset(const PeLayout& layout, const PeSectionEntry& section) {
  // With a file alignment of 0x200, a raw offset of 0x3F0 becomes 0x200; with 0x10 it stays 0x3F0.
  return layout.fileAlignment >= kLoaderRounding ? section.rawOffset & ~(kLoaderRounding - 1)
                                                  : section.rawOffset;
}

uint64_t PeFileExtent(const PeLayout& layout, uint64_t available, bool with_overlay) {
  if (with_overlay) return available;
  uint64_t end = layout.tableEnd;
  for (const PeSectionEntry& s : layout.sections) {
    // Added in 64 bits, as offset and size may together exceed 32. A section without raw data
    // takes no room in the file, whatever its offset says.
    if (s.rawSize != 0) end = std::max<uint64_t>(end, uint64_t{s.rawOffset} + s.rawSize);
  }
  return std::min(end, available);
}

const PeSectionEntry* SectionAt(const PeLayout& layout, uint32_t rva) {
  for (const PeSectionEntry& s : layout.sections) {
    const uint32_t size = std::max(s.virtualSize, s.rawSize);
    // Subtracting instead of adding address and size keeps a section near the top of the address
    // space from wrapping around. Where sections overlap, the first in the table wins.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < size) return &s;
  }
  return nullptr;
}

}  // namespace qze
