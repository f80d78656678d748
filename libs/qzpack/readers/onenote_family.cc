// OneNote sections, as the published description of their file format lays
// them out: the file starts with the section's file type GUID, in the
// revision store and in the packaging of the web export alike. A file that
// a section embeds is stored whole as a file data store object: its header
// GUID, the data's length (64 bits), 12 bytes unused and reserved, the data,
// padding to 8 bytes and a footer GUID. Rather than walking the revision
// store's object spaces, the reader finds those objects by their header
// GUID in one pass over the file, so both packagings read alike and a
// damaged object list hides no embedded file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"
#include "readers/zlib_member.h"

namespace qzpack {

using qz::platform::Le32;

namespace {

// {7B5C52E4-D88C-4DA7-AEB1-5378D02996D3}, a section file.
constexpr uint8_t kSectionFileType[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                          0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
// {BDE316E7-2665-4511-A4C4-8D4D0B7A9EAC}, a file data store object's header.
constexpr uint8_t kFileDataHeader[16] = {0xE7, 0x16, 0xE3, 0xBD, 0x65, 0x26, 0x11, 0x45,
                                         0xA4, 0xC4, 0x8D, 0x4D, 0x0B, 0x7A, 0x9E, 0xAC};
constexpr size_t kGuidBytes = 16;
constexpr size_t kObjectHeaderBytes = kGuidBytes + 8 + 4 + 8;  // GUID, length, unused, reserved

struct EmbeddedFile {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct OneNoteState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  uint64_t searchFrom = kGuidBytes;
  uint32_t members = 0;
  EmbeddedFile current;
  bool hasCurrent = false;
  std::string error;
};

// The offset of the next file data store object's header at or after
// `from`; the file's size when there is none. Reads the file in blocks that
// overlap by a GUID less one byte, so a header across two blocks is found.
uint64_t FindHeader(OneNoteState* s, uint64_t from) {
  std::vector<uint8_t> block(kReadBlockBytes);
  for (uint64_t at = from; at + kGuidBytes <= s->size;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), s->size - at));
    if (s->file.ReadAt(at, block.data(), want, &got) != 0 || got < kGuidBytes) break;
    s->delivered += got;
    const uint8_t* begin = block.data();
    const uint8_t* end = begin + got;
    const uint8_t* hit = std::search(begin, end, std::begin(kFileDataHeader), std::end(kFileDataHeader));
    if (hit != end) return at + static_cast<uint64_t>(hit - begin);
    at += got - (kGuidBytes - 1);
  }
  return s->size;
}

bool IsSection(const uint8_t* head) { return std::memcmp(head, kSectionFileType, kGuidBytes) == 0; }

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatOneNote)) return nullptr;
  auto s = std::make_unique<OneNoteState>();
  uint8_t head[kGuidBytes];
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 ||
      !ReadExactAt(s->file, s->size, 0, head, sizeof head) || !IsSection(head))
    return nullptr;
  *format = kFormatOneNote;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<OneNoteState*>(state);
  s->hasCurrent = false;
  const uint64_t at = FindHeader(s, s->searchFrom);
  uint8_t length[8];
  if (at >= s->size || !ReadExactAt(s->file, s->size, at + kGuidBytes, length, sizeof length)) return 0;
  const uint64_t stated = static_cast<uint64_t>(Le32(length + 4)) << 32 | Le32(length);
  s->current.offset = at + kObjectHeaderBytes;
  s->current.length = stated;
  // A length past the file's end is the file cut short: the member says so
  // when it is extracted, and the search goes on after the header.
  const bool fits = s->current.offset <= s->size && stated <= s->size - s->current.offset;
  s->searchFrom = fits ? s->current.offset + stated : at + kGuidBytes;
  s->hasCurrent = true;
  ++s->members;
  member->name = "embedded" + std::to_string(s->members) + ".bin";
  member->size = static_cast<int64_t>(std::min<uint64_t>(stated, INT64_MAX));
  member->packedSize = member->size;
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<OneNoteState*>(state);
  if (!s->hasCurrent) return kExtractNotCurrent;
  s->hasCurrent = false;
  // What there is of a cut file is written before the failure, so it is
  // scanned as the part it is.
  const EmbeddedFile& f = s->current;
  const uint64_t there = f.offset <= s->size ? std::min(f.length, s->size - f.offset) : 0;
  int32_t rc = WriteRange(s->file, s->size, f.offset, there, Packing::kStored, sink, &s->delivered);
  if (rc == kExtractOk && there < f.length) rc = kExtractDamaged;
  if (rc == kExtractDamaged) s->error = "embedded file cut short";
  return rc;
}

// The section's 16-byte file type GUID at the start: more specific than
// libarchive's any file.
Bid BidOnHead(std::string_view head) {
  return head.size() >= kGuidBytes && IsSection(reinterpret_cast<const uint8_t*>(head.data())) ? 65 : kBidNone;
}

}  // namespace

const ReaderFamily kOneNoteFamily = FamilyOf<OneNoteState>("OneNote", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
