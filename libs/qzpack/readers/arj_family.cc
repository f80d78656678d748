// ARJ archives, as the published ARJ technical description lays them out:
// headers of id 0x60 0xEA, a 16-bit size, the basic header (its first
// fields, then the name and a comment, NUL-terminated), its CRC-32 and
// extended headers; the main header comes first, each member's header is
// followed by its compressed data. Methods 0 (stored) and 1 to 4 are read
// (arj_decoder.cc); every member's CRC-32 is checked.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/arj_decoder.h"
#include "platform/little_endian.h"
#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/byte_reader.h"
#include "readers/reader_family.h"

namespace qzpack {

using qz::platform::Le32;

namespace {

constexpr uint8_t kId0 = 0x60, kId1 = 0xEA;
constexpr uint32_t kMaxHeader = 2600;
constexpr uint8_t kFlagGarbled = 0x01;
constexpr uint8_t kTypeMain = 2, kTypeDirectory = 3;
constexpr size_t kChunkBytes = 64 * 1024;

struct ArjMember {
  std::string name;
  uint8_t flags, method, type;
  uint64_t packed, original;
  uint32_t crc;
  uint64_t data;  // offset of the compressed data
};

struct ArjState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  uint64_t nextHeader = 0;
  ArjMember current{};
  bool hasCurrent = false;
  std::string error;
};

// Reads the header at `at`: 1 with *member filled and *after the offset
// after it, 0 at the archive's end header, -1 when it is damaged.
int ReadHeader(const ArjState& s, uint64_t at, ArjMember* member, uint64_t* after) {
  uint8_t head[4];
  size_t got = 0;
  if (s.file.ReadAt(at, head, 4, &got) != 0 || got != 4 || head[0] != kId0 || head[1] != kId1) return -1;
  const uint32_t size = head[2] | head[3] << 8;
  if (size == 0) return 0;
  if (size < 30 || size > kMaxHeader) return -1;
  std::vector<uint8_t> h(size + 4);
  if (s.file.ReadAt(at + 4, h.data(), h.size(), &got) != 0 || got != h.size()) return -1;
  if (crc32(0, h.data(), size) != Le32(h.data() + size)) return -1;
  uint64_t p = at + 4 + size + 4;
  for (int extended = 0; extended < 16; ++extended) {  // extended headers, passed over
    uint8_t two[2];
    if (s.file.ReadAt(p, two, 2, &got) != 0 || got != 2) return -1;
    const uint32_t length = two[0] | two[1] << 8;
    p += 2;
    if (length == 0) break;
    p += length + 4;
  }
  const uint32_t first = h[0];
  if (first < 30 || first > size) return -1;
  const char* name = reinterpret_cast<const char*>(h.data() + first);
  member->name.assign(name, strnlen(name, size - first));
  member->flags = h[4];
  member->method = h[5];
  member->type = h[6];
  member->packed = Le32(h.data() + 12);
  member->original = Le32(h.data() + 16);
  member->crc = Le32(h.data() + 20);
  member->data = p;
  *after = member->type == kTypeMain ? p : p + member->packed;
  return 1;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatArj)) return nullptr;
  auto s = std::make_unique<ArjState>();
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0) return nullptr;
  ArjMember main{};
  if (ReadHeader(*s, 0, &main, &s->nextHeader) != 1 || main.type != kTypeMain) return nullptr;
  *format = kFormatArj;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<ArjState*>(state);
  s->hasCurrent = false;
  uint64_t after = 0;
  const int rc = ReadHeader(*s, s->nextHeader, &s->current, &after);
  if (rc <= 0) {
    if (rc < 0) s->error = "damaged archive header";
    return rc;
  }
  s->nextHeader = after;
  s->hasCurrent = true;
  member->name = s->current.name;
  member->size = static_cast<int64_t>(s->current.original);
  member->packedSize = static_cast<int64_t>(s->current.packed);
  if (s->current.type == kTypeDirectory)
    member->attributes = kMemberNotFile | kMemberDirectory;
  else if (s->current.type > kTypeDirectory || s->current.type == kTypeMain)
    member->attributes = kMemberNotFile;
  if (s->current.flags & kFlagGarbled) member->attributes |= kMemberEncrypted;
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<ArjState*>(state);
  if (!s->hasCurrent) return kExtractNotCurrent;
  s->hasCurrent = false;
  const ArjMember& m = s->current;
  if (m.flags & kFlagGarbled) {
    s->error = "encrypted member";
    return kExtractEncrypted;
  }
  if (m.packed > s->size || m.data > s->size - m.packed) {
    s->error = "member data cut short";
    return kExtractDamaged;
  }
  ByteReader reader(&s->file, m.data + m.packed, &s->delivered);
  reader.Seek(m.data);
  uLong crc = crc32(0, nullptr, 0);
  int32_t failure = kExtractOk;
  const ArjOutput output = [&](const uint8_t* data, size_t n) {
    crc = crc32(crc, data, static_cast<uInt>(n));
    failure = sink->Write(data, n);
    return failure == kExtractOk;
  };
  ArjResult result = ArjResult::kOk;
  if (m.method == 0) {
    std::vector<uint8_t> chunk;
    for (uint64_t left = m.packed; left > 0 && result == ArjResult::kOk;) {
      chunk.clear();
      for (int c; chunk.size() < kChunkBytes && left > 0 && (c = reader.Get()) >= 0; --left)
        chunk.push_back(static_cast<uint8_t>(c));
      if (chunk.empty())
        result = ArjResult::kDamaged;
      else if (!output(chunk.data(), chunk.size()))
        result = ArjResult::kStopped;
    }
  } else if (m.method <= 4) {
    result = ArjDecode(
        m.method, m.original, [&reader] { return reader.Get(); }, output);
  } else {
    s->error = "unknown method " + std::to_string(m.method);
    return kExtractDamaged;
  }
  if (failure != kExtractOk) return failure;
  if (result != ArjResult::kOk || crc != m.crc) {
    s->error = result != ArjResult::kOk ? "damaged member data" : "member CRC does not match";
    return kExtractDamaged;
  }
  return sink->Finish();
}

// A header id of 2 bytes at the file's start, its CRC checked when opened.
Bid BidOnHead(std::string_view head) {
  return head.size() >= 4 && static_cast<uint8_t>(head[0]) == kId0 && static_cast<uint8_t>(head[1]) == kId1
             ? 20
             : kBidNone;
}

}  // namespace

const ReaderFamily kArjFamily = FamilyOf<ArjState>("ARJ", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
