// TNEF (winmail.dat): the attachments of the attribute stream as the
// published TNEF format describes it: a 32-bit signature 0x223E9F78, a
// 16-bit key, then attributes, each a level byte (1 message, 2 attachment),
// a 32-bit id (type in the high half), a 32-bit length, the data and a
// 16-bit checksum. An attachment starts with its rendering attribute; its
// title names it and its data attribute holds its bytes. The file is read
// once to find the attributes, passing over their data, and each member is
// copied from the file.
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

namespace qzpack {

using qz::platform::Le32;

namespace {

constexpr unsigned char kTnefMagic[] = {0x78, 0x9F, 0x3E, 0x22};
constexpr uint8_t kLevelAttachment = 2;
constexpr uint16_t kAttachRendData = 0x9002;
constexpr uint16_t kAttachTitle = 0x8010;
constexpr uint16_t kAttachData = 0x800F;
constexpr size_t kMaxTitle = 1024;

struct TnefAttachment {
  std::string title;
  uint64_t offset = 0;
  uint64_t length = 0;  // as stated
  bool hasData = false;
};

struct TnefState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  std::vector<TnefAttachment> attachments;
  size_t next = 0;
  bool current = false;
  std::string error;
};

void FindAttachments(TnefState* s) {
  uint64_t at = 6;
  unsigned char header[9];
  size_t got = 0;
  while (at + sizeof header <= s->size && s->attachments.size() <= kMaxMembers) {
    if (s->file.ReadAt(at, header, sizeof header, &got) != 0 || got != sizeof header) return;
    const uint8_t level = header[0];
    const uint16_t id = static_cast<uint16_t>(Le32(header + 1) & 0xFFFF);
    const uint64_t length = Le32(header + 5);
    const uint64_t data = at + sizeof header;
    if (level != 1 && level != kLevelAttachment) return;  // not an attribute: the stream ends
    if (level == kLevelAttachment) {
      if (id == kAttachRendData || s->attachments.empty()) s->attachments.emplace_back();
      TnefAttachment& a = s->attachments.back();
      if (id == kAttachTitle) {
        std::string title(static_cast<size_t>(std::min<uint64_t>(length, kMaxTitle)), '\0');
        s->file.ReadAt(data, title.data(), title.size(), &got);
        title.resize(strnlen(title.data(), got));
        a.title = title;
      } else if (id == kAttachData) {
        a.offset = data;
        a.length = length;
        a.hasData = true;
      }
    }
    at = data + length + 2;
  }
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatTnef)) return nullptr;
  auto s = std::make_unique<TnefState>();
  unsigned char head[4];
  size_t got = 0;
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 ||
      s->file.ReadAt(0, head, sizeof head, &got) != 0 || got != sizeof head ||
      std::memcmp(head, kTnefMagic, sizeof head) != 0) {
    return nullptr;
  }
  FindAttachments(s.get());
  std::erase_if(s->attachments, [](const TnefAttachment& a) { return !a.hasData; });
  if (s->attachments.empty()) return nullptr;
  *format = kFormatTnef;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<TnefState*>(state);
  s->current = s->next < s->attachments.size();
  if (!s->current) return 0;
  const TnefAttachment& a = s->attachments[s->next++];
  member->name = a.title.empty() ? "attachment" + std::to_string(s->next) + ".bin" : a.title;
  member->size = static_cast<int64_t>(a.length);
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<TnefState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  const TnefAttachment& a = s->attachments[s->next - 1];
  const int32_t rc = WriteRange(s->file, s->size, a.offset, a.length, Packing::kStored, sink, &s->delivered);
  if (rc == kExtractDamaged) s->error = "attachment cut short";
  return rc;
}

// The TNEF signature at the file's start.
Bid BidOnHead(std::string_view head) {
  return head.starts_with(std::string_view(reinterpret_cast<const char*>(kTnefMagic), sizeof kTnefMagic))
             ? 40
             : kBidNone;
}

}  // namespace

const ReaderFamily kTnefFamily = FamilyOf<TnefState>("TNEF", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
