// SIS installers of EPOC releases 3 to 6 (before Symbian OS 9), as the
// published description of the format lays them out: a header of UIDs
// (the third 0x10000419), counts and options, pointers to the languages and
// to the file records; each file record names its destination and points
// at its data, zlib-compressed unless the header's options say otherwise.
// The records are read when the file is opened; each member is inflated
// from the file when it is extracted.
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

using qz::platform::Le16;
using qz::platform::Le32;

namespace {

constexpr uint32_t kUid3 = 0x10000419;
constexpr uint32_t kUid2Release3 = 0x1000006D;
constexpr uint32_t kUid2Release6 = 0x10003A12;
constexpr size_t kHeaderBytes = 0x44;
constexpr uint16_t kOptionUnicode = 0x0001;
constexpr uint16_t kOptionNoCompress = 0x0008;
constexpr uint32_t kMaxLanguages = 256;
constexpr uint32_t kMaxName = 1024;
enum RecordType : uint32_t { kSimpleFile, kMultiLanguageFile, kOptions, kIf, kElseIf, kElse, kEndIf };
constexpr uint32_t kFileNotInPackage = 4;  // created at installation: no data

struct SisFile {
  std::string name;
  uint64_t offset;
  uint64_t length;
  int64_t original;  // -1 unknown
};

struct SisState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  bool compressed = true;
  std::vector<SisFile> files;
  size_t next = 0;
  bool current = false;
  std::string error;
};

bool Read32(const SisState& s, uint64_t at, uint32_t* v) {
  unsigned char b[4];
  if (!ReadExactAt(s.file, s.size, at, b, 4)) return false;
  *v = Le32(b);
  return true;
}

void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A name of `length` bytes at `at`: UTF-16LE in a Unicode package (as UTF-8;
// surrogate halves pass as their own code points), else 8-bit.
std::string ReadName(const SisState& s, uint32_t length, uint32_t at, bool unicode) {
  std::string raw(std::min(length, kMaxName), '\0');
  if (!ReadExactAt(s.file, s.size, at, raw.data(), raw.size())) return "";
  if (!unicode) return raw;
  std::string out;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    AppendUtf8(&out, static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
  }
  return out;
}

// Reads the file records from `at`; false when they do not read as such.
bool ReadRecords(SisState* s, uint64_t at, uint32_t records, uint32_t languages, bool unicode, bool release6) {
  for (uint32_t r = 0; r < records && s->files.size() <= kMaxMembers; ++r) {
    uint32_t type = 0;
    if (!Read32(*s, at, &type)) return false;
    at += 4;
    if (type == kSimpleFile || type == kMultiLanguageFile) {
      const uint32_t copies = type == kSimpleFile ? 1 : languages;
      // File type, details, source name length and pointer, destination
      // name length and pointer.
      unsigned char fixed[24];
      if (!ReadExactAt(s->file, s->size, at, fixed, sizeof fixed)) return false;
      at += sizeof fixed;
      const uint32_t fileType = Le32(fixed);
      std::string name = ReadName(*s, Le32(fixed + 16), Le32(fixed + 20), unicode);
      if (name.empty()) name = ReadName(*s, Le32(fixed + 8), Le32(fixed + 12), unicode);
      // Lengths, then pointers, then (release 6) the original lengths.
      std::vector<uint32_t> fields(static_cast<size_t>(copies) * (release6 ? 3 : 2));
      for (uint32_t& f : fields) {
        if (!Read32(*s, at, &f)) return false;
        at += 4;
      }
      if (fileType == kFileNotInPackage) continue;
      for (uint32_t c = 0; c < copies; ++c) {
        SisFile file{name, fields[copies + c], fields[c],
                     release6 ? static_cast<int64_t>(fields[2 * copies + c]) : -1};
        if (copies > 1) file.name += "." + std::to_string(c + 1);
        // Data beyond the end of the file is reported when it is extracted.
        s->files.push_back(file);
      }
    } else if (type == kOptions) {
      uint32_t options = 0;
      if (!Read32(*s, at, &options) || options > kMaxLanguages) return false;
      at += 4 + static_cast<uint64_t>(options) * languages * 8 + 16;
    } else if (type == kIf || type == kElseIf) {
      uint32_t expression = 0;
      if (!Read32(*s, at, &expression)) return false;
      at += 4 + expression;
    } else if (type != kElse && type != kEndIf) {
      return false;
    }
  }
  return true;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatSis)) return nullptr;
  auto s = std::make_unique<SisState>();
  unsigned char h[kHeaderBytes];
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 || !ReadExactAt(s->file, s->size, 0, h, sizeof h))
    return nullptr;
  const uint32_t uid2 = Le32(h + 4);
  if (Le32(h + 8) != kUid3 || (uid2 != kUid2Release3 && uid2 != kUid2Release6)) return nullptr;
  const uint32_t languages = Le16(h + 0x12);
  const uint32_t records = Le16(h + 0x14);
  const uint16_t options = Le16(h + 0x24);
  if (languages == 0 || languages > kMaxLanguages) return nullptr;
  s->compressed = (options & kOptionNoCompress) == 0;
  ReadRecords(s.get(), Le32(h + 0x34), records, languages, (options & kOptionUnicode) != 0, uid2 == kUid2Release6);
  if (s->files.empty()) return nullptr;
  *format = kFormatSis;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<SisState*>(state);
  s->current = s->next < s->files.size();
  if (!s->current) return 0;
  const SisFile& f = s->files[s->next++];
  member->name = f.name.empty() ? "file" + std::to_string(s->next) : f.name;
  member->size = f.original;
  member->packedSize = static_cast<int64_t>(f.length);
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<SisState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  const SisFile& f = s->files[s->next - 1];
  const int32_t rc = WriteRange(s->file, s->size, f.offset, f.length,
                                s->compressed ? Packing::kZlib : Packing::kStored, sink, &s->delivered);
  if (rc == kExtractDamaged) s->error = "damaged file data";
  return rc;
}

// The installer's UIDs in its header: 8 bytes checked, more than ARJ's 2.
Bid BidOnHead(std::string_view head) {
  if (head.size() < kHeaderBytes) return kBidNone;
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  const uint32_t uid2 = Le32(h + 4);
  return Le32(h + 8) == kUid3 && (uid2 == kUid2Release3 || uid2 == kUid2Release6) ? 25 : kBidNone;
}

}  // namespace

const ReaderFamily kSisFamily = FamilyOf<SisState>("SIS", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
