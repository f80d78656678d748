// The layout of a PE program as the system loader sees it: the fields the
// unpackers and the carver of embedded programs need, read from a buffer that
// starts at the program's DOS header. Pure and bounded: it reads only the
// bytes it is given and refuses what no loader would map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qze {

struct PeSectionEntry {
  std::array<char, 8> name{};
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
  uint32_t characteristics = 0;
};

struct PeDataDirectory {
  uint32_t address = 0;  // relative to the image base
  uint32_t size = 0;
};

inline constexpr uint32_t kSectionWritable = 0x80000000;
inline constexpr uint16_t kMachineI386 = 0x14C;
inline constexpr size_t kDirectoryImport = 1;
inline constexpr size_t kDirectoryResource = 2;

struct PeLayout {
  uint32_t peOffset = 0;        // e_lfanew
  uint16_t machine = 0;
  bool pe32Plus = false;
  uint32_t entry = 0;            // relative to the image base
  uint64_t imageBase = 0;
  uint32_t imageSize = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t headersSize = 0;     // SizeOfHeaders as declared
  uint32_t tableEnd = 0;        // offset just past the section table
  std::array<PeDataDirectory, 16> directories{};
  std::vector<PeSectionEntry> sections;
};

// The layout of the PE program whose DOS header starts `bytes`, or none when
// the headers are incomplete within `bytes` or contradict themselves (no
// "PE\0\0", an unknown optional header, more than 96 sections).
std::optional<PeLayout> ReadPeLayout(std::span<const uint8_t> bytes);

// Where the loader reads a section's data from: its raw offset rounded down
// to 512 bytes when the file alignment is at least that.
uint32_t LoaderRawOffset(const PeLayout& layout, const PeSectionEntry& section);

// The bytes the program occupies in a file: its headers and section table
// and every section's raw data; the bytes after them (the overlay) only with
// `with_overlay`, up to `available`.
uint64_t PeFileExtent(const PeLayout& layout, uint64_t available, bool with_overlay);

// The section that holds the address `rva` in the mapped image, or null.
const PeSectionEntry* SectionAt(const PeLayout& layout, uint32_t rva);

}  // namespace qze
