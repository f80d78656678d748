#include "vba_project.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "little_endian.h"
#include "vba_compression.h"

namespace qze {
namespace {

// Records of the "dir" stream: an identifier, a 32-bit size, the data.
constexpr uint16_t kProjectVersion = 0x0009;  // its size field says 4, but 6 bytes follow
constexpr size_t kProjectVersionData = 6;
constexpr uint16_t kModuleStreamName = 0x001A;
constexpr uint16_t kModuleStreamNameUnicode = 0x0032;
constexpr uint16_t kModuleOffset = 0x0031;
constexpr uint16_t kModuleEnd = 0x002B;
constexpr uint16_t kDirectoryEnd = 0x0010;

// A "dir" stream lists references and modules; no real one comes near this.
constexpr uint64_t kDirLimit = 1 << 22;
// Compressed source can take more room than its text; a module stream is
// read up to its source's offset plus this multiple of the budget.
constexpr uint64_t kCompressedPerSourceByte = 2;
constexpr uint64_t kCompressedSlack = 1 << 16;

struct Module {
  std::u16string stream;
  uint32_t offset = 0;
};

bool ParseDir(std::span<const uint8_t> dir, std::vector<Module>* modules) {
  Module current;
  bool unicode_name = false;
  for (size_t pos = 0; pos + 6 <= dir.size();) {
    const uint16_t id = Le16(dir, pos);
    const size_t size = id == kProjectVersion ? kProjectVersionData : Le32(dir, pos + 2);
    pos += 6;
    if (size > dir.size() - pos) return false;
    const std::span<const uint8_t> data = dir.subspan(pos, size);
    pos += size;
    switch (id) {
      case kModuleStreamName:
        if (!unicode_name) current.stream.assign(data.begin(), data.end());
        break;
      case kModuleStreamNameUnicode:
        current.stream.clear();
        for (size_t i = 0; i + 1 < data.size(); i += 2) current.stream.push_back(static_cast<char16_t>(Le16(data, i)));
        unicode_name = true;
        break;
      case kModuleOffset:
        if (data.size() != 4) return false;
        current.offset = Le32(data, 0);
        break;
      case kModuleEnd:
        modules->push_back(current);
        current = Module{};
        unicode_name = false;
        break;
      case kDirectoryEnd: return true;
      default: break;
    }
  }
  return true;
}

// The child of `storage` that is a stream named `name`.
std::optional<uint32_t> StreamNamed(const CompoundFile& file, uint32_t storage,
                                    const std::u16string& name) {
  for (uint32_t child : file.Children(storage)) {
    const CompoundEntry& e = file.entries()[child];
    if (e.type != kCompoundStream || e.name.size() != name.size()) continue;
    if (std::equal(name.begin(), name.end(), e.name.begin(), [](char16_t a, char16_t b) {
          auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
          return up(a) == up(b);
        })) {
      return child;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<uint32_t> FindVbaStorages(const CompoundFile& file) {
  std::vector<uint32_t> storages;
  const auto& entries = file.entries();
  for (uint32_t i = 1; i < entries.size(); ++i) {
    if (!entries[i].in_tree || entries[i].type != kCompoundStorage || !EntryNameIs(entries[i].name, "VBA")) continue;
    for (uint32_t child : file.Children(i)) {
      if (EntryNameIs(entries[child].name, "dir") || EntryNameIs(entries[child].name, "_VBA_PROJECT")) {
        storages.push_back(i);
        break;
      }
    }
  }
  return storages;
}

VbaSourceStatus ReadVbaSources(const CompoundFile& file, uint32_t storage, uint64_t* budget,
                               MacroTraits* traits) {
  const auto dir_entry = StreamNamed(file, storage, u"dir");
  std::vector<uint8_t> compressed, text;
  std::vector<Module> modules;
  if (!dir_entry || file.ReadStream(*dir_entry, kDirLimit, &compressed) != CompoundStatus::kOk ||
      DecompressVba(compressed, kDirLimit, &text) != VbaDecompression::kOk || !ParseDir(text, &modules)) {
    return VbaSourceStatus::kPartial;
  }
  VbaSourceStatus status = VbaSourceStatus::kComplete;
  for (const Module& m : modules) {
    if (IsSuspicious(*traits)) break;
    if (*budget == 0) return VbaSourceStatus::kPartial;
    const auto stream = StreamNamed(file, storage, m.stream);
    if (!stream) {
      status = VbaSourceStatus::kPartial;
      continue;
    }
    const uint64_t stream_size = file.entries()[*stream].size;
    const uint64_t want = m.offset + *budget * kCompressedPerSourceByte + kCompressedSlack;
    if (m.offset > stream_size || file.ReadStream(*stream, want, &compressed) != CompoundStatus::kOk) {
      status = VbaSourceStatus::kPartial;
      continue;
    }
    const VbaDecompression r =
        DecompressVba(std::span(compressed).subspan(m.offset), static_cast<size_t>(*budget), &text);
    // A source cut by the read limit ends in the middle of a chunk: what
    // came before it is sound.
    if (r != VbaDecompression::kOk) status = VbaSourceStatus::kPartial;
    if (r == VbaDecompression::kDamaged && want >= stream_size) continue;
    *budget -= std::min<uint64_t>(*budget, text.size());
    ReadMacroSource(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), traits);
  }
  return status;
}

}  // namespace qze
