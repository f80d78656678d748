// The static unpacker of UPX-packed PE programs. UPX compresses the image
// of the original program (its sections as the loader maps them, from the
// lowest section on), followed by its own tables and the original PE header
// and section table; the last four bytes of the unpacked data give where
// that header stands. The pack header ("UPX!") in the packed file's headers
// names the method, the lengths and the filter that was applied to the code.
//
// The rebuilt program is the packed file's DOS header, the original PE
// header and section table, and each original section's raw data taken
// from the image. Imports, relocations and resources are left as UPX stored
// them: the sections hold the program's code and data, which is what the
// signatures and the carver of embedded programs look at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pe/pe_layout.h"

namespace qze {

// The largest unpacked image the unpacker makes.
inline constexpr uint32_t kMaxUpxImage = 64u << 20;

struct UpxPackHeader {
  uint32_t at = 0;  // file offset of "UPX!"
  uint8_t version = 0;
  uint8_t format = 0;
  uint8_t method = 0;
  uint32_t unpackedLength = 0;
  uint32_t packedLength = 0;
  uint8_t filter = 0;
  uint8_t filterCto = 0;
};

// The pack header in `head` (a file's first bytes) from `search_from` (the
// end of the section table) to 4 KiB, for a PE format (9 or 36) with a
// packed length above 0 and below both the unpacked length and
// `file_size`; none otherwise.
std::optional<UpxPackHeader> FindUpxPackHeader(std::span<const uint8_t> head, uint32_t search_from,
                                               uint64_t file_size);

// The original program rebuilt from the UPX-packed `file`, or none when it
// is not one or its data are damaged. Bounded by kMaxUpxImage.
std::optional<std::vector<uint8_t>> UnpackUpx(std::span<const uint8_t> file);

// Undoes UPX's call filter `filter` (with its marker byte `cto`) on the code
// in `code`, whose first byte lies `add` bytes after the image's first
// section. False for a filter this unpacker does not know.
bool UndoUpxFilter(uint8_t filter, uint8_t cto, uint32_t add, std::span<uint8_t> code);

}  // namespace qze
