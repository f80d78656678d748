/*
 * Lists and extracts the files of a cabinet whose header and data volumes start with "ISc(". Open
 * must come first: it loads the header into memory, parses each volume's own header and collects
 * the usable file descriptors in files_. Name and Extract then take a position in that list.
 * Extract turns a descriptor into segments of the volumes, and a SegmentReader joins these into
 * one stream that is either copied or inflated into the sink. The header and the member data read
 * are added to the caller's counter, which must stay valid as long as files are extracted.
 */
#include "readers/is_cabinet.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "platform/little_endian.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"

namespace qzpack {
namespace {

using qz::platform::Fits;
using qz::platform::Le16;
using qz::platform::Le32;
using qz::platform::Le64;

constexpr uint32_t kSignature = 0x28635349;  // "ISc("
constexpr size_t kCommonHeaderBytes = 20;
constexpr size_t kVolumeHeaderBytes5 = 40;
constexpr size_t kVolumeHeaderBytes6 = 64;
constexpr size_t kDescriptorBytes5 = 0x2A;
constexpr size_t kDescriptorBytes6 = 0x57;
// A header file is a few hundred KiB at most; a cabinet that holds its own
// header has it at its start.
constexpr uint64_t kMaxHeaderBytes = 16u << 20;
constexpr size_t kMaxName = 1024;
constexpr uint32_t kNoLastFile = 0x7FFFFFFF;

constexpr uint16_t kFileSplit = 0x1;
constexpr uint16_t kFileObfuscated = 0x2;
constexpr uint16_t kFileCompressed = 0x4;
constexpr uint16_t kFileInvalid = 0x8;
constexpr uint8_t kLinkPrevious = 0x1;

// The version word names the major version in one of two ways.
uint32_t MajorVersion(uint32_t version) {
  // 0x01005006 gives 5 here, and below 0x020007D0 (2000) gives 20. Any other leading byte gives 0,
  // which the code further down treats like version 5.
  if (version >> 24 == 1) return version >> 12 & 0xF;
  if (version >> 24 == 2 || version >> 24 == 4) return (version & 0xFFFF) / 100;
  return 0;
}

bool ReadRange(const FileRange& r, uint64_t at, uint8_t* out, size_t n) {
  size_t got = 0;
  // The start is tested before it is subtracted, as the difference would wrap if `at` lay past the
  // range's end.
  return at <= r.end - r.begin && n <= r.end - r.begin - at && r.file->ReadAt(r.begin + at, out, n, &got) == 0 &&
         got == n;
}

// The bytes of a file's data, over its segments in turn, with the cabinet's
// byte obfuscation undone when the file has it.
class SegmentReader {
 public:
  SegmentReader(std::vector<FileRange> segments, bool obfuscated, uint64_t* counter)
      : segments_(std::move(segments)), obfuscated_(obfuscated), counter_(counter) {}

  // Gives all n bytes or false. A request may cross segments: with segments of 10 and 20 bytes, a
  // first Read of 15 takes 10 and then 5, leaving next_ at 1 and at_ at 5.
  bool Read(uint8_t* out, size_t n) {
    uint8_t* const start = out;
    const size_t total = n;
    while (n > 0) {
      if (next_ == segments_.size()) return false;
      const FileRange& r = segments_[next_];
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, r.end - r.begin - at_));
      size_t got = 0;
      if (take > 0 && (r.file->ReadAt(r.begin + at_, out, take, &got) != 0 || got != take)) return false;
      *counter_ += take;
      out += take;
      n -= take;
      at_ += take;
      if (at_ == r.end - r.begin) {
        ++next_;
        at_ = 0;
      }
    }
    if (obfuscated_) Deobfuscate(start, total);
    return true;
  }

 private:
  // Each byte is xored, rotated right by 2 and lowered by its position modulo 71, so 0xD5 gives 0
  // at position 0 and 0xFF at position 1. seed_ counts on over the calls, chunk length words
  // included, so the data must be read in order and without gaps.
  void Deobfuscate(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i, ++seed_) {
      const uint8_t x = p[i] ^ 0xD5;
      p[i] = static_cast<uint8_t>(static_cast<uint8_t>(x >> 2 | x << 6) - seed_ % 0x47);
    }
  }

  std::vector<FileRange> segments_;
  bool obfuscated_;
  uint64_t* counter_;
  size_t next_ = 0;
  uint64_t at_ = 0;
  uint64_t seed_ = 0;
};

// Copies `length` stored bytes into the sink: a kExtract* code.
int32_t CopyStored(SegmentReader* reader, uint64_t length, MemberSink* sink, uint64_t* written) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadBlockBytes]);
  while (length > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, kReadBlockBytes));
    if (!reader->Read(buffer.get(), take)) return kExtractDamaged;
    length -= take;
    *written += take;
    const int32_t rc = sink->Write(buffer.get(), take);
    if (rc != kExtractOk) return rc;
  }
  return kExtractOk;
}

// Inflates one chunk, a raw deflate stream of its own, into the sink, no
// further than `expanded` bytes in all.
int32_t InflateChunk(z_stream* z, uint8_t* out, uint64_t expanded, MemberSink* sink, uint64_t* written) {
  for (;;) {
    z->next_out = out;
    z->avail_out = kReadBlockBytes;
    const int zrc = inflate(z, Z_SYNC_FLUSH);
    const size_t produced = kReadBlockBytes - z->avail_out;
    *written += produced;
    // Tested before the write and against the total over all chunks, so the sink gets no byte past
    // the stated size.
    if (*written > expanded) return kExtractDamaged;
    const int32_t rc = sink->Write(out, produced);
    if (rc != kExtractOk || zrc == Z_STREAM_END) return rc;
    // Its input used up: a chunk may end at a flush point rather than at
    // the stream's end.
    if (zrc == Z_BUF_ERROR || (zrc == Z_OK && z->avail_in == 0 && z->avail_out != 0)) return kExtractOk;
    if (zrc != Z_OK) return kExtractDamaged;
  }
}

// The chunks of a compressed file, each a 16-bit length and that many bytes
// of raw deflate data, until `length` bytes are used up.
int32_t InflateChunks(SegmentReader* reader, uint64_t length, uint64_t expanded, MemberSink* sink,
                      uint64_t* written) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[0x10000]), out(new uint8_t[kReadBlockBytes]);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return kExtractDamaged;
  int32_t rc = kExtractOk;
  while (length > 0 && rc == kExtractOk) {
    uint8_t word[2];
    if (length < 2 || !reader->Read(word, 2)) {
      rc = kExtractDamaged;
      break;
    }
    const size_t chunk = static_cast<size_t>(word[0] | word[1] << 8);
    length -= 2;
    // `length` counts the length words too; refusing a chunk larger than what is left keeps the
    // subtraction below from wrapping.
    if (chunk == 0 || chunk > length || !reader->Read(in.get(), chunk)) {
      rc = kExtractDamaged;
      break;
    }
    length -= chunk;
    inflateReset(&z);
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(chunk);
    rc = InflateChunk(&z, out.get(), expanded, sink, written);
  }
  // Errors leave the loop by break, so that this is reached on each path once inflateInit2 has
  // succeeded.
  inflateEnd(&z);
  return rc;
}

bool ReadVolume(const FileRange& range, uint32_t major, IsCabinet::Volume* v) {
  uint8_t b[kCommonHeaderBytes + kVolumeHeaderBytes6];
  const size_t n = kCommonHeaderBytes + (major <= 5 ? kVolumeHeaderBytes5 : kVolumeHeaderBytes6);
  if (!ReadRange(range, 0, b, n)) return false;
  const std::span<const uint8_t> s(b, n);
  if (Le32(s, 0) != kSignature) return false;
  v->range = range;
  // Version 5 gives every value in 32 bits, later versions the offsets
  // and sizes in 64 (the low half first).
  const size_t h = kCommonHeaderBytes, width = major <= 5 ? 4 : 8;
  auto value = [&](size_t at) { return width == 4 ? Le32(s, h + at) : Le64(s, h + at); };
  v->dataOffset = value(0);
  v->firstIndex = Le32(s, h + 8);
  v->lastIndex = Le32(s, h + 12);
  uint64_t* const parts[] = {&v->firstOffset, &v->firstExpanded, &v->firstCompressed,
                             &v->lastOffset,  &v->lastExpanded,  &v->lastCompressed};
  // The six values follow at 16: lastOffset, the fourth, is at 16 + 3 * 4 = 28 in version 5 and at
  // 16 + 3 * 8 = 40 later.
  for (size_t i = 0; i < std::size(parts); ++i) *parts[i] = value(16 + width * i);
  // SegmentsOf tests for one marker only, so the 0 of version 5 is turned into it.
  if (major <= 5 && v->lastOffset == 0) v->lastOffset = kNoLastFile;
  return true;
}

}  // namespace

bool IsCabinet::Open(FileRange header, std::vector<FileRange> volumes, uint64_t* counter) {
  counter_ = counter;
  const uint64_t size = std::min(header.end - header.begin, kMaxHeaderBytes);
  uint8_t common[kCommonHeaderBytes];
  // The first 20 bytes are checked alone, so a file of another kind is refused before up to 16 MiB
  // are read.
  if (!ReadRange(header, 0, common, sizeof common)) return false;
  const std::span<const uint8_t> c(common, sizeof common);
  const uint64_t descriptor = Le32(c, 12);
  // The last descriptor field used is 4 bytes at 0x2C, hence 0x30. The sum is 64 bits wide and
  // can't wrap.
  if (Le32(c, 0) != kSignature || Le32(c, 16) == 0 || descriptor + 0x30 > size) return false;
  major_ = MajorVersion(Le32(c, 4));
  header_.resize(static_cast<size_t>(size));
  if (!ReadRange(header, 0, header_.data(), header_.size())) return false;
  *counter_ += header_.size();
  const std::span<const uint8_t> h(header_);
  table_ = descriptor + Le32(h, descriptor + 0xC);
  directories_ = Le32(h, descriptor + 0x1C);
  // A stated count is cut to 100,001, which bounds the loop below and still shows that there are
  // more than kMaxMembers.
  count_ = std::min<uint32_t>(Le32(h, descriptor + 0x28), kMaxMembers + 1);
  descriptors_ = Le32(h, descriptor + 0x2C);
  if (!Fits(h, table_, 4ull * directories_)) directories_ = 0;
  for (const FileRange& r : volumes) {
    Volume v;
    if (ReadVolume(r, major_, &v)) volumes_.push_back(v);
  }
  for (uint32_t i = 0; i < count_; ++i) {
    Descriptor d;
    if (!ReadDescriptor(i, &d)) break;
    const bool linked = (d.linkFlags & kLinkPrevious) != 0;
    if ((d.flags & kFileInvalid) != 0 || d.nameOffset == 0 || (d.dataOffset == 0 && !linked)) continue;
    // Positions in files_ are not descriptor indexes: when only descriptor 1 is skipped, files_[1]
    // has index 2. Volumes and links go by the index, so it is kept.
    files_.push_back({i, d.expanded, d.compressed});
  }
  return true;
}

std::string IsCabinet::Name(size_t n) const {
  Descriptor d;
  if (n >= files_.size() || !ReadDescriptor(files_[n].index, &d)) return "";
  std::string name = StringAt(table_ + d.nameOffset);
  if (name.empty()) name = "file" + std::to_string(files_[n].index);
  if (d.directory < directories_) {
    // The directory table holds offsets from table_, as nameOffset is, not from the header's
    // start.
    const std::string directory = StringAt(table_ + Le32(header_, table_ + 4ull * d.directory));
    if (!directory.empty()) name = directory + "\\" + name;
  }
  return name.substr(0, kMaxName);
}

bool IsCabinet::ReadDescriptor(uint32_t index, Descriptor* d) const {
  const std::span<const uint8_t> h(header_);
  if (major_ <= 5) {
    // The offsets of the directories come first, then those of the files: with 3 directories, file
    // 2 has its offset at table_ + 4 * 5 = table_ + 20.
    const uint64_t entry = table_ + 4ull * (static_cast<uint64_t>(directories_) + index);
    if (!Fits(h, entry, 4)) return false;
    const uint64_t at = table_ + Le32(h, entry);
    if (!Fits(h, at, kDescriptorBytes5)) return false;
    d->nameOffset = Le32(h, at);
    d->directory = Le32(h, at + 4);
    d->flags = Le16(h, at + 8);
    d->expanded = Le32(h, at + 10);
    d->compressed = Le32(h, at + 14);
    d->dataOffset = Le32(h, at + 0x26);
    return true;
  }
  // Later versions keep the descriptors themselves in a row, 87 bytes each, so file 2 starts 174
  // bytes after file 0.
  const uint64_t at = table_ + descriptors_ + static_cast<uint64_t>(index) * kDescriptorBytes6;
  if (!Fits(h, at, kDescriptorBytes6)) return false;
  d->flags = Le16(h, at);
  d->expanded = Le64(h, at + 2);
  d->compressed = Le64(h, at + 10);
  d->dataOffset = Le64(h, at + 18);
  d->nameOffset = Le32(h, at + 0x3A);
  d->directory = Le16(h, at + 0x3E);
  d->linkPrevious = Le32(h, at + 0x4C);
  d->linkFlags = h[at + 0x54];
  return true;
}

// A NUL-terminated name of the header: UTF-16 from version 17 on.
std::string IsCabinet::StringAt(uint64_t at) const {
  if (at >= header_.size()) return "";
  const char* p = reinterpret_cast<const char*>(header_.data() + at);
  const size_t left = header_.size() - at;
  // The search stops at the header's end or after 1,024 characters, so a name without a NUL is cut
  // there.
  if (major_ < 17) return std::string(p, std::find(p, p + std::min(left, kMaxName), '\0'));
  size_t n = 0;
  while (n + 1 < left && n < 2 * kMaxName && (p[n] != 0 || p[n + 1] != 0)) n += 2;
  return qz::platform::EncodeName(qz::platform::DecodeUtf16LE(std::string_view(p, n)));
}

// Where file `index` keeps its bytes: in the one volume whose files it is
// among, or, for a file split over volumes, its part in each volume in turn.
std::vector<FileRange> IsCabinet::SegmentsOf(uint32_t index, const Descriptor& d) const {
  const bool compressed = (d.flags & kFileCompressed) != 0;
  const uint64_t length = compressed ? d.compressed : d.expanded;
  std::vector<FileRange> out;
  uint64_t found = 0;
  for (const Volume& v : volumes_) {
    const uint64_t size = v.range.end - v.range.begin;
    if (v.dataOffset >= size || index < v.firstIndex || index > v.lastIndex) continue;
    uint64_t at = d.dataOffset, part = length;
    if ((d.flags & kFileSplit) != 0) {
      // When a split file is both the first and the last of a volume, the last-file fields win if
      // they are set.
      if (index == v.lastIndex && v.lastOffset != kNoLastFile) {
        at = v.lastOffset;
        part = compressed ? v.lastCompressed : v.lastExpanded;
      } else if (index == v.firstIndex) {
        at = v.firstOffset;
        part = compressed ? v.firstCompressed : v.firstExpanded;
      } else {
        continue;
      }
    }
    // The parts add up to no more than the file's length: of 1,000 bytes, 600 in one volume leave
    // at most 400 for the next, whatever it states.
    part = std::min(part, length - found);
    if (at > size) break;
    // A volume cut short gives a shorter segment, so Read runs out instead of reading past its
    // range. An empty file still gets an empty segment, which keeps Extract from reporting its
    // data as in another volume.
    out.push_back({v.range.file, v.range.begin + at, v.range.begin + at + std::min(part, size - at)});
    found += part;
    if (found >= length) break;
  }
  return out;
}

int32_t IsCabinet::Extract(size_t n, MemberSink* sink) {
  if (n >= files_.size()) return kExtractNotCurrent;
  const uint32_t index = files_[n].index;
  Descriptor d;
  // Open has read this same descriptor from the same header_, so the result is not tested.
  ReadDescriptor(index, &d);
  uint32_t dataIndex = index;
  // A file that shares the data of an earlier one.
  if ((d.linkFlags & kLinkPrevious) != 0 && d.linkPrevious < count_ && d.linkPrevious != index) {
    // One link is followed, not a chain; d is then the linked file's, so its sizes and flags apply
    // below.
    dataIndex = d.linkPrevious;
    if (!ReadDescriptor(dataIndex, &d)) return kExtractDamaged;
  }
  std::vector<FileRange> segments = SegmentsOf(dataIndex, d);
  if (segments.empty()) {
    error_ = "file data in another volume";
    return kExtractDamaged;
  }
  SegmentReader reader(std::move(segments), (d.flags & kFileObfuscated) != 0, counter_);
  uint64_t written = 0;
  const int32_t rc = (d.flags & kFileCompressed) != 0
                         ? InflateChunks(&reader, d.compressed, d.expanded, sink, &written)
                         : CopyStored(&reader, d.expanded, sink, &written);
  // InflateChunk accepts a chunk whose input just ends, so too little output shows only in this
  // comparison.
  if (rc == kExtractOk && written == d.expanded) return sink->Finish();
  if (rc == kExtractOk || rc == kExtractDamaged) {
    error_ = "damaged cabinet data";
    return kExtractDamaged;
  }
  return rc;
}

}  // namespace qzpack
