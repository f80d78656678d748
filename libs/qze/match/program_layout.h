// Where a PE program's entry point and sections lie in the file, for the
// signatures whose offsets count from them and for section hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qze {

struct ProgramLayout {
  struct Section {
    uint64_t offset;  // of the raw data in the file
    uint64_t size;    // raw size
  };
  std::optional<uint64_t> entry;  // file offset; none when it lies in no raw data
  std::vector<Section> sections;  // in the order of the section table
};

// The layout of the PE program whose headers and section table lie in
// `head` (the file's first bytes); none for every other file.
std::optional<ProgramLayout> ReadProgramLayout(std::span<const uint8_t> head, uint64_t file_size);

}  // namespace qze
