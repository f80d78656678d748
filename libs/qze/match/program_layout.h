// Where a PE program's entry point and sections lie in the file, for the
// signatures whose offsets count from them and for section hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/random_access_file.h"

namespace qze {

struct ProgramLayout {
  struct Section {
    uint64_t offset;  // of the raw data in the file
    uint64_t size;    // raw size
  };
  struct VersionString {
    uint64_t offset;  // of its key
    uint64_t end;     // past its value
  };
  std::optional<uint64_t> entry;  // file offset; none when it lies in no raw data
  std::vector<Section> sections;  // in the order of the section table
  // The strings of its version information, by offset; read only for a set
  // that needs them (ReadVersionStrings).
  std::vector<VersionString> versionStrings;
};

// The layout of the PE program whose headers and section table lie in
// `head` (the file's first bytes); none for every other file.
std::optional<ProgramLayout> ReadProgramLayout(std::span<const uint8_t> head, uint64_t file_size);

// The strings of the version information of the PE program in `file`
// (`size` bytes), as ProgramLayout holds them; none when it has none.
std::vector<ProgramLayout::VersionString> ReadVersionStrings(const qz::platform::RandomAccessFile& file,
                                                             uint64_t size);

}  // namespace qze
