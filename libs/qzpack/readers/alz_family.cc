// ALZ archives, as the public description of the format lays them out: an
// 8-byte archive header ("ALZ" 0x01), then per member a local header
// ("BLZ" 0x01: name length, attributes, DOS time, a descriptor whose high
// nibble is the width in bytes of the two size fields, then, when that
// width is not 0, the method, the CRC-32 and the compressed and original
// sizes) followed by the name and the member's data; the records of "CLZ"
// end the archive. Methods 0 (stored), 1 (bzip2) and 2 (raw deflate) are
// read; every member's CRC-32 is checked.
#include <memory>
#include <string>

#include "platform/little_endian.h"
#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"
#include "readers/zlib_member.h"

namespace qzpack {

using qz::platform::Le16;
using qz::platform::Le32;

namespace {

constexpr char kArchiveMagic[] = "ALZ\x01";
constexpr char kMemberMagic[] = "BLZ\x01";
constexpr char kEndMagicStem[] = "CLZ";  // 0x01 the directory's end, 0x02 the archive's
constexpr size_t kArchiveHeaderBytes = 8;
constexpr size_t kFixedBytes = 13;  // magic to the descriptor's second byte
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr uint8_t kDescriptorEncrypted = 0x01;
enum Method : uint8_t { kStored = 0, kBzip2 = 1, kDeflate = 2 };

struct AlzMember {
  std::string name;
  uint8_t attributes = 0, descriptor = 0, method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, original = 0;
  uint64_t data = 0;  // offset of the member's data
};

struct AlzState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  uint64_t nextHeader = kArchiveHeaderBytes;
  AlzMember current;
  bool hasCurrent = false;
  std::string error;
};

bool HasMagic(const uint8_t* bytes, const char* magic, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(bytes), n) == std::string_view(magic, n);
}

uint64_t LoadSize(const uint8_t* bytes, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | bytes[i];
  return v;
}

// Reads the record at `at`: 1 with *member filled, 0 at the archive's end
// record, -1 when it is neither (damaged, or the file ends first).
int ReadRecord(const AlzState& s, uint64_t at, AlzMember* member) {
  uint8_t fixed[kFixedBytes + 22];
  if (!ReadExactAt(s.file, s.size, at, fixed, 4)) return -1;
  if (HasMagic(fixed, kEndMagicStem, 3) && (fixed[3] == 1 || fixed[3] == 2)) return 0;
  if (!HasMagic(fixed, kMemberMagic, 4) || !ReadExactAt(s.file, s.size, at, fixed, kFixedBytes)) return -1;
  const uint32_t nameLength = Le16(fixed + 4);
  member->attributes = fixed[6];
  member->descriptor = fixed[11];
  const size_t width = member->descriptor >> 4;
  if (width != 0 && width != 1 && width != 2 && width != 4 && width != 8) return -1;
  uint64_t p = at + kFixedBytes;
  member->method = kStored;
  member->crc = 0;
  member->packed = member->original = 0;
  if (width != 0) {
    const size_t more = 6 + 2 * width;  // method, a byte, CRC-32, the sizes
    if (!ReadExactAt(s.file, s.size, p, fixed + kFixedBytes, more)) return -1;
    member->method = fixed[kFixedBytes];
    member->crc = Le32(fixed + kFixedBytes + 2);
    member->packed = LoadSize(fixed + kFixedBytes + 6, width);
    member->original = LoadSize(fixed + kFixedBytes + 6 + width, width);
    p += more;
  }
  member->name.assign(nameLength, '\0');
  if (!ReadExactAt(s.file, s.size, p, member->name.data(), nameLength)) return -1;
  member->data = p + nameLength;
  if (member->packed > s.size - member->data) return -1;
  return 1;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatAlz)) return nullptr;
  auto s = std::make_unique<AlzState>();
  uint8_t head[kArchiveHeaderBytes];
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 ||
      !ReadExactAt(s->file, s->size, 0, head, sizeof head) || !HasMagic(head, kArchiveMagic, 4))
    return nullptr;
  // The first record must read as one, so that four bytes alone make no
  // archive.
  AlzMember first;
  if (ReadRecord(*s, kArchiveHeaderBytes, &first) < 0) return nullptr;
  *format = kFormatAlz;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<AlzState*>(state);
  s->hasCurrent = false;
  const int rc = ReadRecord(*s, s->nextHeader, &s->current);
  if (rc <= 0) {
    if (rc < 0) s->error = "damaged or cut member header";
    return rc;
  }
  s->nextHeader = s->current.data + s->current.packed;
  s->hasCurrent = true;
  member->name = s->current.name;
  member->size = static_cast<int64_t>(s->current.original);
  member->packedSize = static_cast<int64_t>(s->current.packed);
  if (s->current.attributes & kAttributeDirectory) member->attributes = kMemberNotFile | kMemberDirectory;
  if (s->current.descriptor & kDescriptorEncrypted) member->attributes |= kMemberEncrypted;
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<AlzState*>(state);
  if (!s->hasCurrent) return kExtractNotCurrent;
  s->hasCurrent = false;
  const AlzMember& m = s->current;
  if (m.descriptor & kDescriptorEncrypted) {
    s->error = "encrypted member";
    return kExtractEncrypted;
  }
  if (m.descriptor >> 4 == 0) return sink->Finish();  // no sizes: an empty member
  Packing packing;
  switch (m.method) {
    case kStored: packing = Packing::kStored; break;
    case kBzip2: packing = Packing::kBzip2; break;
    case kDeflate: packing = Packing::kRawDeflate; break;
    default: s->error = "unknown method " + std::to_string(m.method); return kExtractDamaged;
  }
  uint64_t position = 0;
  uint32_t crc = 0;
  const int32_t rc = CopyOrInflate(
      [&](uint8_t* buffer, size_t n) {
        const bool read = ReadExactAt(s->file, s->size, m.data + position, buffer, n);
        position += n;
        return read;
      },
      m.packed, packing, sink, &s->delivered, &crc);
  if (rc == kExtractDamaged) s->error = "damaged member data";
  if (rc == kExtractOk && crc != m.crc) {
    s->error = "member CRC does not match";
    return kExtractDamaged;
  }
  return rc;
}

// The archive header's 4 bytes and the first record's magic: more specific
// than libarchive's any file.
Bid BidOnHead(std::string_view head) {
  if (head.size() < kArchiveHeaderBytes + 4 || !head.starts_with(std::string_view(kArchiveMagic, 4)))
    return kBidNone;
  const std::string_view record = head.substr(kArchiveHeaderBytes, 4);
  return record == std::string_view(kMemberMagic, 4) || record.starts_with(kEndMagicStem) ? 64 : kBidNone;
}

}  // namespace

const ReaderFamily kAlzFamily = FamilyOf<AlzState>("ALZ", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
