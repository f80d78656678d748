#include "pe/version_info.h"

#include <algorithm>
#include <string_view>

#include "platform/little_endian.h"

namespace qz::pe {
namespace {

using qz::platform::Le16;

constexpr size_t kBlockHeader = 6;  // wLength, wValueLength, wType
constexpr size_t kMaxVersionResource = 0xFFFF;

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

// A block: its extent, where its key starts and its value begins.
struct Block {
  size_t start, end, key, value;
};

// The block at `at` within [at, limit), with its key compared to `key`
// (UTF-16 of ASCII; empty: any key); none when it does not fit.
std::optional<Block> BlockAt(std::span<const uint8_t> r, size_t at, size_t limit, std::string_view key) {
  if (at + kBlockHeader > limit) return std::nullopt;
  const size_t length = Le16(r.data() + at);
  if (length < kBlockHeader || at + length > limit) return std::nullopt;
  Block b{at, at + length, at + kBlockHeader, 0};
  size_t p = b.key;
  for (size_t i = 0;; ++i, p += 2) {
    if (p + 2 > b.end) return std::nullopt;
    const uint16_t c = Le16(r.data() + p);
    if (c == 0) {
      if (!key.empty() && i != key.size()) return std::nullopt;
      break;
    }
    if (!key.empty() && (i >= key.size() || c != static_cast<uint8_t>(key[i]))) return std::nullopt;
  }
  b.value = std::min(Align4(p + 2), b.end);
  return b;
}

// Calls `each` with every child block of `parent`, whose children start at
// `first`, until it returns false or a child does not fit.
template <typename Each>
void Children(std::span<const uint8_t> r, const Block& parent, size_t first, Each each) {
  for (size_t at = Align4(first); at < parent.end;) {
    const std::optional<Block> child = BlockAt(r, at, parent.end, "");
    if (!child || !each(*child)) return;
    at = Align4(child->end);
  }
}

}  // namespace

std::vector<VersionString> ParseVersionInfo(std::span<const uint8_t> resource, uint64_t offset) {
  std::vector<VersionString> out;
  const std::span<const uint8_t> r = resource.first(std::min(resource.size(), kMaxVersionResource));
  const std::optional<Block> root = BlockAt(r, 0, r.size(), "VS_VERSION_INFO");
  if (!root) return out;
  // The fixed file information: wValueLength bytes.
  const size_t fixed = std::min(root->value + Le16(r.data() + 2), root->end);
  Children(r, *root, fixed, [&](const Block& info) {
    if (!BlockAt(r, info.start, info.end, "StringFileInfo")) return true;  // VarFileInfo
    Children(r, info, info.value, [&](const Block& table) {
      Children(r, table, table.value, [&](const Block& string) {
        if (out.size() == kMaxVersionStrings) return false;
        // Its padding belongs to it: signatures are written over the value
        // and the zero bytes to the next four-byte boundary.
        out.push_back({offset + string.key, offset + std::min(Align4(string.end), r.size())});
        return true;
      });
      return out.size() < kMaxVersionStrings;
    });
    return out.size() < kMaxVersionStrings;
  });
  return out;
}

std::vector<VersionString> ReadVersionStrings(const qz::platform::RandomAccessFile& file, uint64_t size,
                                              const PeLayout& layout) {
  const std::optional<ResourceData> data = FindNamedResource(file, size, layout, kResourceVersion, "");
  if (!data || data->size == 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(data->size, kMaxVersionResource)));
  size_t got = 0;
  if (file.ReadAt(data->offset, bytes.data(), bytes.size(), &got) != 0) return {};
  bytes.resize(got);
  return ParseVersionInfo(bytes, data->offset);
}

}  // namespace qz::pe
