// The layout of a PE program as its headers state it, for the engine's
// unpackers and carvers (from a buffer) and the archive library's readers of
// setup programs (from a file). One reader of the headers serves both: the
// engine takes only a layout the system loader would map (ReadPeLayout), the
// archive library any whose headers and sections can be read
// (ReadPeHeaders), since an installer's data may follow headers no loader
// accepts. Bounded: the headers and at most 96 section headers are read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"

namespace qz::pe {

struct PeSection {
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
inline constexpr uint16_t kMaxSections = 96;  // what the system loader accepts

struct PeLayout {
  uint32_t peOffset = 0;  // e_lfanew
  uint16_t machine = 0;
  bool pe32Plus = false;
  uint32_t entry = 0;  // relative to the image base
  uint64_t imageBase = 0;
  uint32_t imageSize = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t headersSize = 0;  // SizeOfHeaders as declared
  uint64_t tableEnd = 0;     // offset just past the section table, as many sections as the header states
  // The data directories within the optional header; ReadPeLayout keeps
  // only the first NumberOfRvaAndSizes, as the loader does.
  std::array<PeDataDirectory, 16> directories{};
  std::vector<PeSection> sections;  // the first kMaxSections at most
};

// The layout of the PE program whose DOS header starts `bytes`, or none when
// the loader would not map it (incomplete headers, no "PE\0\0", an unknown
// optional header, more than 96 sections).
std::optional<PeLayout> ReadPeLayout(std::span<const uint8_t> bytes);

// The layout of the program in `file` (`size` bytes) as far as its headers
// and section headers can be read: none when it has no "MZ", no "PE\0\0" or
// a section header beyond the file's end.
std::optional<PeLayout> ReadPeHeaders(const qz::platform::RandomAccessFile& file, uint64_t size);

// Where the loader reads a section's data from: its raw offset rounded down
// to 512 bytes when the file alignment is at least that.
uint32_t LoaderRawOffset(const PeLayout& layout, const PeSection& section);

// The bytes the program occupies in a file: its headers and section table
// and every section's raw data; the bytes after them (the overlay) only with
// `withOverlay`, up to `available`.
uint64_t PeFileExtent(const PeLayout& layout, uint64_t available, bool withOverlay);

// Where what is appended to the program (an installer's data) is looked for:
// past the section table and past every section's raw offset and size, a
// section of no raw data included.
uint64_t SectionsEnd(const PeLayout& layout);
// The same of the program in `file` (ReadPeHeaders); 0 when it is none.
uint64_t SectionsEnd(const qz::platform::RandomAccessFile& file, uint64_t size);

// The file offset of the address `rva` of the loaded image, within a
// section's raw data; none outside them.
std::optional<uint64_t> FileOffset(const PeLayout& layout, uint64_t rva);

// The section that holds the address `rva` in the mapped image, or null.
const PeSection* SectionAt(const PeLayout& layout, uint32_t rva);

struct ResourceData {
  uint64_t offset, size;
};

// The data of the first language of the resource of numeric `type` named
// `name` (ASCII, compared without regard to case) of the program in `file`,
// within the file; nothing when there is none.
std::optional<ResourceData> FindNamedResource(const qz::platform::RandomAccessFile& file, uint64_t size,
                                              const PeLayout& layout, uint32_t type, std::string_view name);

}  // namespace qz::pe
