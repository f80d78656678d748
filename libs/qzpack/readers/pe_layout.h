// Where things are in a Windows program, for the readers of what setup
// programs carry: the end of its sections' raw data (what follows is the
// overlay) and its resources by type and name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"

namespace qzpack {

struct PeSection {
  uint32_t rva, virtualSize, rawOffset, rawSize;
};

struct PeLayout {
  std::vector<PeSection> sections;
  uint64_t sectionsEnd = 0;  // the largest end of a section's raw data (or of the section table)
  uint32_t resourceRva = 0;  // 0 when the program has no resources
};

// The layout of the program in `file` (`size` bytes); nothing when the file
// is no Windows program.
std::optional<PeLayout> ReadPeLayout(const qz::platform::RandomAccessFile& file, uint64_t size);

// Where the data appended to the program begins (installers keep their
// files there): its layout's sectionsEnd, 0 when the file is no Windows
// program.
uint64_t SectionsEnd(const qz::platform::RandomAccessFile& file, uint64_t size);

struct ResourceData {
  uint64_t offset, size;
};

// The data of the first language of the resource of numeric `type` named
// `name` (ASCII, compared without regard to case), within the file; nothing
// when there is none.
std::optional<ResourceData> FindNamedResource(const qz::platform::RandomAccessFile& file, uint64_t size,
                                           const PeLayout& layout, uint32_t type, std::string_view name);

}  // namespace qzpack
