/*
 * Builds one comma-joined string of lower-case "library.function" names from a program's import
 * descriptors. ImportTableText maps the import directory's address to a file offset, walks the
 * descriptors there and, for each, its list of thunks. Library and function names both come
 * through NameAt, which applies the same address mapping and a length limit. A failed read, an
 * address outside raw data, a rejected name or too many functions discards everything gathered so
 * far, so no shortened text comes from these failures.
 */
#include "pe/import_table.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>

#include "platform/little_endian.h"

namespace qz::pe {
namespace {

using qz::platform::Le32;
using qz::platform::Le64;

constexpr size_t kDescriptorSize = 20;
constexpr size_t kMaxNameBytes = 256;

// The NUL-ended name at `rva`, in lower case; none when it is not within
// the raw data, is empty or longer than kMaxNameBytes.
std::optional<std::string> NameAt(const ReadAt& read, uint64_t size, const PeLayout& layout, uint64_t rva) {
  const std::optional<uint64_t> at = FileOffset(layout, rva);
  if (!at || *at >= size) return std::nullopt;
  // One byte more than the limit, so that a name of exactly 256 characters still has its NUL in
  // the buffer. Near the end of the file the read shrinks to what is left.
  char bytes[kMaxNameBytes + 1];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof bytes, size - *at));
  if (!read(*at, bytes, n)) return std::nullopt;
  const size_t length = std::string_view(bytes, n).find('\0');
  if (length == std::string_view::npos || length == 0) return std::nullopt;
  std::string name(bytes, length);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string LibraryStem(std::string name) {
  for (std::string_view extension : {".dll", ".ocx", ".sys"}) {
    // The comparison is strict, so a name that is only ".dll" stays as it is. The extensions match
    // because NameAt has already lowered the case; one is cut at most: "a.sys.dll" gives "a.sys".
    if (name.size() > extension.size() && name.ends_with(extension)) {
      name.resize(name.size() - extension.size());
      break;
    }
  }
  return name;
}

}  // namespace

std::optional<std::string> ImportTableText(const ReadAt& read, uint64_t size, const PeLayout& layout) {
  const PeDataDirectory& imports = layout.directories[kDirectoryImport];
  if (imports.address == 0) return std::nullopt;
  const std::optional<uint64_t> table = FileOffset(layout, imports.address);
  if (!table || *table >= size) return std::nullopt;
  const size_t entry = layout.pe32Plus ? 8 : 4;
  const uint64_t ordinalBit = layout.pe32Plus ? uint64_t{1} << 63 : uint64_t{1} << 31;
  std::string text;
  size_t functions = 0;
  // Reaching this limit ends the walk and keeps the text so far, unlike the function limit below,
  // which gives none.
  for (size_t i = 0; i < kMaxImportedLibraries; ++i) {
    uint8_t d[kDescriptorSize];
    if (!read(*table + i * kDescriptorSize, d, sizeof d)) return std::nullopt;
    const uint32_t lookup = Le32(d), nameRva = Le32(d + 12), addresses = Le32(d + 16);
    if (nameRva == 0) break;  // the table's last, zero descriptor
    const std::optional<std::string> library = NameAt(read, size, layout, nameRva);
    // Without a lookup table the address table is walked in its place.
    const std::optional<uint64_t> thunks = FileOffset(layout, lookup != 0 ? lookup : addresses);
    if (!library || !thunks) return std::nullopt;
    const std::string stem = LibraryStem(*library);
    for (uint64_t at = *thunks;; at += entry) {
      uint8_t t[8] = {};
      if (!read(at, t, entry)) return std::nullopt;
      const uint64_t value = layout.pe32Plus ? Le64(std::span<const uint8_t>(t), 0) : Le32(t);
      if (value == 0) break;
      // Counted over all libraries together, not for each.
      if (++functions > kMaxImportedFunctions) return std::nullopt;
      std::string function;
      if (value & ordinalBit) {
        // The low 16 bits are the ordinal: 0x80000010 in a 32-bit program gives "ord16".
        function = "ord" + std::to_string(value & 0xFFFF);
      } else {
        // The name follows its two-byte hint.
        const std::optional<std::string> name = NameAt(read, size, layout, (value & 0x7FFFFFFF) + 2);
        if (!name) return std::nullopt;
        function = *name;
      }
      if (!text.empty()) text += ',';
      text += stem + "." + function;
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace qz::pe
