// The formats the library reads (readers/registry.def): their ids, names and
// extensions. A use list is a set of these formats.
#pragma once

#include <cstdint>

namespace qzpack {

// The ids of the registry's formats, from 1; 0 is no format.
enum FormatId : uint32_t {
  kFormatNone = 0,
#define QZPACK_FORMAT(id, name, extensions, flags) kFormat##id,
#include "readers/registry.def"
  kFormatCount
};

struct FormatRow {
  FormatId id;
  const char* name;
  const char* extensions;  // with dots, joined by ';'
  uint32_t flags;          // kFormat* bits of archive_records.h
};

// One row per format, in id order.
extern const FormatRow kFormatRows[];
extern const uint32_t kFormatRowCount;

// A set of formats, one bit per id.
using FormatSet = uint64_t;
static_assert(kFormatCount <= 64, "a format set has one bit per id");
inline constexpr FormatSet FormatBit(FormatId id) { return FormatSet{1} << id; }
inline bool HasFormat(FormatSet set, FormatId id) { return (set & FormatBit(id)) != 0; }

const FormatRow* FindFormat(uint32_t id);

}  // namespace qzpack
