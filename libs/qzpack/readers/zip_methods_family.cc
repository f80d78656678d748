// Zip archives with members of deflate64 (method 9) or implode (method 6),
// which libarchive does not read, as the published zip application note lays them out: the end
// record ("PK\5\6") locates the central directory, whose entries ("PK\1\2")
// give each member's method, sizes, CRC-32, name and local header
// ("PK\3\4"), after which its data lies. Only a zip that holds such a
// member is taken here; its stored and deflated members are read through
// zlib, deflate64 through inflate64.cc and implode through explode.cc, both
// with their CRC-32 checked. Other methods answer failure.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/explode.h"
#include "codecs/inflate64.h"
#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"
#include "readers/zlib_member.h"

namespace qzpack {
namespace {

constexpr uint16_t kStored = 0, kImplode = 6, kDeflate = 8, kDeflate64 = 9;
constexpr size_t kEndRecord = 22;
constexpr size_t kMaxComment = 65535;
constexpr size_t kCentralFixed = 46;
constexpr size_t kLocalFixed = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;

struct ZipMember {
  std::string name;
  uint16_t method, flags;
  uint32_t crc;
  uint64_t packed, original, local;
};

struct ZipState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  std::vector<ZipMember> members;
  size_t next = 0;
  bool current = false;
  std::string error;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The central directory's offset and entry count from the end record.
bool FindDirectory(const ZipState& s, uint64_t* offset, uint32_t* entries) {
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(s.size, kEndRecord + kMaxComment));
  std::vector<uint8_t> end(tail);
  if (tail < kEndRecord || !ReadExactAt(s.file, s.size, s.size - tail, end.data(), tail)) return false;
  for (size_t i = tail - kEndRecord + 1; i-- > 0;) {
    if (std::memcmp(end.data() + i, "PK\x05\x06", 4) == 0) {
      *entries = Le16(end.data() + i + 10);
      *offset = Le32(end.data() + i + 16);
      return true;
    }
  }
  return false;
}

bool ReadDirectory(ZipState* s) {
  uint64_t at = 0;
  uint32_t entries = 0;
  if (!FindDirectory(*s, &at, &entries)) return false;
  for (uint32_t i = 0; i < entries && s->members.size() <= kMaxMembers; ++i) {
    uint8_t h[kCentralFixed];
    if (!ReadExactAt(s->file, s->size, at, h, sizeof h) || std::memcmp(h, "PK\x01\x02", 4) != 0) return false;
    const uint16_t nameLength = Le16(h + 28), extra = Le16(h + 30), comment = Le16(h + 32);
    ZipMember m{std::string(nameLength, '\0'),
                Le16(h + 10),
                Le16(h + 8),
                Le32(h + 16),
                Le32(h + 20),
                Le32(h + 24),
                Le32(h + 42)};
    if (!ReadExactAt(s->file, s->size, at + kCentralFixed, m.name.data(), nameLength)) return false;
    s->members.push_back(std::move(m));
    at += kCentralFixed + nameLength + extra + comment;
  }
  return true;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatZip)) return nullptr;
  auto s = std::make_unique<ZipState>();
  uint8_t head[4];
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 || !ReadExactAt(s->file, s->size, 0, head, 4) ||
      std::memcmp(head, "PK\x03\x04", 4) != 0 || !ReadDirectory(s.get())) {
    return nullptr;
  }
  const bool needed = std::any_of(s->members.begin(), s->members.end(), [](const ZipMember& m) {
    return m.method == kDeflate64 || m.method == kImplode;
  });
  if (!needed) return nullptr;
  *format = kFormatZip;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<ZipState*>(state);
  s->current = s->next < s->members.size();
  if (!s->current) return 0;
  const ZipMember& m = s->members[s->next++];
  member->name = m.name;
  member->size = static_cast<int64_t>(m.original);
  member->packedSize = static_cast<int64_t>(m.packed);
  if (!m.name.empty() && m.name.back() == '/') member->attributes = kMemberNotFile | kMemberDirectory;
  if (m.flags & kFlagEncrypted) member->attributes |= kMemberEncrypted;
  return 1;
}

// Where a member's data starts: after its local header.
bool DataOffset(const ZipState& s, const ZipMember& m, uint64_t* at) {
  uint8_t h[kLocalFixed];
  if (!ReadExactAt(s.file, s.size, m.local, h, sizeof h) || std::memcmp(h, "PK\x03\x04", 4) != 0) return false;
  *at = m.local + kLocalFixed + Le16(h + 26) + Le16(h + 28);
  return m.packed <= s.size && *at <= s.size - m.packed;
}

// Writes through the CRC-32 of what passes.
class CrcSink {
 public:
  explicit CrcSink(MemberSink* sink) : sink_(sink) {}
  bool Write(const uint8_t* data, size_t n) {
    crc_ = crc32(crc_, data, static_cast<uInt>(n));
    failure_ = sink_->Write(data, n);
    return failure_ == kExtractOk;
  }
  uint32_t crc() const { return static_cast<uint32_t>(crc_); }
  int32_t failure() const { return failure_; }

 private:
  MemberSink* sink_;
  uLong crc_ = crc32(0, nullptr, 0);
  int32_t failure_ = kExtractOk;
};

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<ZipState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  const ZipMember& m = s->members[s->next - 1];
  if (m.flags & kFlagEncrypted) {
    s->error = "encrypted member";
    return kExtractEncrypted;
  }
  uint64_t at = 0;
  if (!DataOffset(*s, m, &at)) {
    s->error = "member data cut short";
    return kExtractDamaged;
  }
  const uint64_t end = at + m.packed;
  std::vector<uint8_t> block(kReadBlockBytes);
  size_t blockAt = 0, blockFill = 0;
  const InflateInput input = [&]() -> int {
    if (blockAt == blockFill) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(end - at, block.size()));
      if (take == 0 || !ReadExactAt(s->file, s->size, at, block.data(), take)) return -1;
      at += take;
      s->delivered += take;
      blockAt = 0;
      blockFill = take;
    }
    return block[blockAt++];
  };
  CrcSink checked(sink);
  int32_t rc = kExtractOk;
  if (m.method == kDeflate64 || m.method == kImplode) {
    const InflateOutput write = [&](const uint8_t* data, size_t n) { return checked.Write(data, n); };
    const InflateResult r =
        m.method == kDeflate64 ? Inflate64(input, write) : Explode(m.flags, m.original, input, write);
    if (checked.failure() != kExtractOk) return checked.failure();
    rc = r == InflateResult::kOk ? sink->Finish() : kExtractDamaged;
  } else if (m.method == kStored || m.method == kDeflate) {
    // zlib's own checks stand for the CRC here; the input counts what is read.
    uint64_t counted = 0;
    rc = CopyOrInflate(
        [&](uint8_t* buffer, size_t size) {
          for (size_t i = 0; i < size; ++i) {
            const int c = input();
            if (c < 0) return false;
            buffer[i] = static_cast<uint8_t>(c);
          }
          return true;
        },
        m.packed, m.method == kStored ? Packing::kStored : Packing::kRawDeflate, sink, &counted);
    s->error = rc == kExtractDamaged ? "damaged member data" : "";
    return rc;
  } else {
    s->error = "compression method " + std::to_string(m.method) + " is not read";
    return kExtractDamaged;
  }
  if (rc == kExtractOk && checked.crc() != m.crc) {
    s->error = "member CRC does not match";
    return kExtractDamaged;
  }
  if (rc == kExtractDamaged && s->error.empty()) s->error = "damaged member data";
  return rc;
}

// A zip's local header at the file's start: the reader takes only zips with
// members of the methods libarchive cannot read, so it asks before it.
Bid BidOnHead(std::string_view head) { return head.starts_with("PK\x03\x04") ? 80 : kBidNone; }

}  // namespace

const ReaderFamily kZipMethodsFamily = FamilyOf<ZipState>("zip methods", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
