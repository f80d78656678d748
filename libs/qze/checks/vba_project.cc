#include "checks/vba_project.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "checks/vba_compression.h"
#include "platform/little_endian.h"

namespace qze {

using qz::platform::Le16;
using qz::platform::Le32;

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
        for (size_t i = 0; i + 1 < data.size(); i += 2)
          current.stream.push_back(static_cast<char16_t>(Le16(data, i)));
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

std::u16string Upper(std::u16string name) {
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return name;
}

// The streams of a storage by their names in upper case.
std::map<std::u16string, uint32_t> StreamsOf(const CompoundFile& file, uint32_t storage) {
  std::map<std::u16string, uint32_t> streams;
  for (uint32_t child : file.Children(storage)) {
    const CompoundEntry& e = file.entries()[child];
    if (e.type == kCompoundStream) streams.emplace(Upper(e.name), child);
  }
  return streams;
}

// Reads up to `want` bytes of a stream, charged to the read budget.
bool ReadCharged(const CompoundFile& file, uint32_t stream, uint64_t want, VbaBudget* budget,
                 std::vector<uint8_t>* out) {
  if (file.ReadStream(stream, std::min(want, budget->read), out) != CompoundStatus::kOk) return false;
  budget->read -= out->size();
  return true;
}

}  // namespace

std::vector<uint32_t> FindVbaStorages(const CompoundFile& file) {
  std::vector<uint32_t> storages;
  const auto& entries = file.entries();
  for (uint32_t i = 1; i < entries.size(); ++i) {
    if (!entries[i].inTree || entries[i].type != kCompoundStorage || !EntryNameIs(entries[i].name, "VBA")) continue;
    for (uint32_t child : file.Children(i)) {
      if (EntryNameIs(entries[child].name, "dir") || EntryNameIs(entries[child].name, "_VBA_PROJECT")) {
        storages.push_back(i);
        break;
      }
    }
  }
  return storages;
}

VbaSourceStatus ReadVbaSources(const CompoundFile& file, uint32_t storage, VbaBudget* budget, MacroTraits* traits) {
  const std::map<std::u16string, uint32_t> streams = StreamsOf(file, storage);
  const auto dir = streams.find(u"DIR");
  std::vector<uint8_t> compressed, text;
  std::vector<Module> modules;
  if (dir == streams.end() || !ReadCharged(file, dir->second, kDirLimit, budget, &compressed) ||
      DecompressVba(compressed, kDirLimit, &text) != VbaDecompression::kOk || !ParseDir(text, &modules)) {
    return VbaSourceStatus::kPartial;
  }
  VbaSourceStatus status = VbaSourceStatus::kComplete;
  for (const Module& m : modules) {
    if (IsSuspicious(*traits)) break;
    if (budget->source == 0 || budget->read == 0) return VbaSourceStatus::kPartial;
    const auto stream = streams.find(Upper(m.stream));
    if (stream == streams.end()) {
      status = VbaSourceStatus::kPartial;
      continue;
    }
    const uint64_t stream_size = file.entries()[stream->second].size;
    const uint64_t want = m.offset + budget->source * kCompressedPerSourceByte + kCompressedSlack;
    if (m.offset > stream_size || !ReadCharged(file, stream->second, want, budget, &compressed) ||
        m.offset > compressed.size()) {
      status = VbaSourceStatus::kPartial;
      continue;
    }
    const VbaDecompression r =
        DecompressVba(std::span(compressed).subspan(m.offset), static_cast<size_t>(budget->source), &text);
    // A source cut by the read limit ends in the middle of a chunk: what
    // came before it is sound.
    const bool cut_short = compressed.size() < stream_size;
    if (r != VbaDecompression::kOk) status = VbaSourceStatus::kPartial;
    if (r == VbaDecompression::kDamaged && !cut_short) continue;
    budget->source -= std::min<uint64_t>(budget->source, text.size());
    ReadMacroSource(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), traits);
  }
  return status;
}

}  // namespace qze
