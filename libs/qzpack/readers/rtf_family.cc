// RTF documents: the objects of \objdata (hexadecimal text holding an OLE1
// object: version, format, class, topic and item names, then the native
// data; a package is unwrapped to the file it carries) and the raw bytes
// of \bin. The document is read once when it is opened to find them, and
// again for each member.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/byte_reader.h"
#include "readers/ole10_native.h"
#include "readers/reader_family.h"

namespace qzpack {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kMaxWord = 32;
constexpr uint32_t kOle1Embedded = 2;

struct RtfMember {
  bool hex;         // \objdata: hexadecimal text; else \bin raw bytes
  uint64_t offset;  // of its first character (byte)
  uint64_t length;  // \bin: bytes; \objdata: unknown until read (UINT64_MAX)
  std::string name;
  uint64_t skip = 0;  // decoded bytes before the member's content
};

struct RtfState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  std::vector<RtfMember> members;
  size_t next = 0;
  bool current = false;
  std::string error;
};

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// After a backslash: the control word and its numeric parameter; the one
// space that delimits it is taken.
std::string ReadControlWord(ByteReader* reader, int64_t* parameter, bool* hasParameter) {
  std::string word;
  while (IsLetter(reader->Peek()) && word.size() < kMaxWord) word.push_back(static_cast<char>(reader->Get()));
  *hasParameter = false;
  *parameter = 0;
  const bool negative = reader->Peek() == '-';
  if (negative) reader->Get();
  while (reader->Peek() >= '0' && reader->Peek() <= '9' && *parameter < (int64_t{1} << 40)) {
    *parameter = *parameter * 10 + (reader->Get() - '0');
    *hasParameter = true;
  }
  if (negative) *parameter = -*parameter;
  if (reader->Peek() == ' ') reader->Get();
  return word;
}

void FindMembers(RtfState* s) {
  ByteReader reader(&s->file, s->size, &s->delivered);
  size_t objects = 0, blobs = 0;
  for (int c = reader.Get(); c >= 0 && s->members.size() <= kMaxMembers; c = reader.Get()) {
    if (c != '\\') continue;
    if (!IsLetter(reader.Peek())) {
      reader.Get();  // a control symbol: \\, \{, \'hh ...
      continue;
    }
    int64_t parameter = 0;
    bool hasParameter = false;
    const std::string word = ReadControlWord(&reader, &parameter, &hasParameter);
    if (word == "objdata") {
      s->members.push_back({true, reader.position(), UINT64_MAX, "object" + std::to_string(++objects) + ".bin"});
    } else if (word == "bin" && hasParameter && parameter > 0) {
      const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(parameter), s->size - reader.position());
      s->members.push_back({false, reader.position(), length, "bin" + std::to_string(++blobs) + ".bin"});
      reader.Seek(reader.position() + length);
    }
  }
}

// Decodes hexadecimal text from the reader's position into *out until `limit`
// bytes, a character that is neither a digit nor space, or the end. False
// when a digit was left over (the text is cut inside a byte).
bool DecodeHex(ByteReader* reader, size_t limit, std::string* out) {
  int high = -1;
  while (out->size() < limit) {
    const int c = reader->Peek();
    if (c < 0) break;
    if (IsSpace(c)) {
      reader->Get();
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) break;
    reader->Get();
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

uint32_t Le32(std::string_view s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Skips a length-prefixed name of an OLE1 header; false when it does not fit.
bool SkipName(std::string_view head, size_t* at) {
  if (*at + 4 > head.size()) return false;
  const uint32_t length = Le32(head, *at);
  if (length > head.size() - *at - 4) return false;
  *at += 4 + length;
  return true;
}

// Reads the start of an object: where its native data starts and, for a
// package, the file it carries.
void LookAtObject(RtfState* s, RtfMember* m) {
  ByteReader reader(&s->file, s->size, &s->delivered);
  reader.Seek(m->offset);
  std::string head;
  DecodeHex(&reader, kOle10HeadBytes, &head);
  size_t at = 8;
  if (head.size() < 8 || Le32(head, 4) != kOle1Embedded) return;
  if (!SkipName(head, &at) || !SkipName(head, &at) || !SkipName(head, &at) || at + 4 > head.size()) return;
  // The native data: its size, then the bytes, as an Ole10Native stream.
  const uint64_t nativeSize = Le32(head, at);
  Ole10Native package;
  std::string_view native = std::string_view(head).substr(at);
  if (!ParseOle10Native(native, nativeSize + 4, &package)) return;
  m->skip = at + package.dataOffset;
  m->length = package.dataSize;
  if (!package.fileName.empty()) m->name = package.fileName;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatRtf)) return nullptr;
  auto s = std::make_unique<RtfState>();
  char head[5];
  size_t got = 0;
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 ||
      s->file.ReadAt(0, head, sizeof head, &got) != 0 || got != sizeof head ||
      std::memcmp(head, "{\\rtf", 5) != 0) {
    return nullptr;
  }
  FindMembers(s.get());
  if (s->members.empty()) return nullptr;
  s->delivered = 0;
  *format = kFormatRtf;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<RtfState*>(state);
  s->current = s->next < s->members.size();
  if (!s->current) return 0;
  RtfMember& m = s->members[s->next++];
  if (m.hex) LookAtObject(s, &m);
  member->name = m.name;
  if (m.length != UINT64_MAX) member->size = static_cast<int64_t>(m.length);
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<RtfState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  const RtfMember& m = s->members[s->next - 1];
  ByteReader reader(&s->file, s->size, &s->delivered);
  reader.Seek(m.offset);
  std::string bytes;
  uint64_t toSkip = m.skip;
  uint64_t left = m.length;
  while (left > 0) {
    bytes.clear();
    if (m.hex) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, toSkip > 0 ? toSkip : left));
      if (!DecodeHex(&reader, want, &bytes)) {
        s->error = "hexadecimal data ends inside a byte";
        return kExtractDamaged;
      }
    } else {
      for (int c; bytes.size() < kChunkBytes && bytes.size() < left && (c = reader.Get()) >= 0;) {
        bytes.push_back(static_cast<char>(c));
      }
    }
    if (bytes.empty()) break;
    if (toSkip > 0) {
      toSkip -= bytes.size();
      continue;
    }
    if (int32_t err = sink->Write(bytes.data(), bytes.size())) return err;
    left -= std::min<uint64_t>(left, bytes.size());
  }
  // An object of unknown length ends with its text; a known one must be whole.
  if (reader.failed() || toSkip > 0 || (left > 0 && m.length != UINT64_MAX)) {
    s->error = "object data ends early";
    return kExtractDamaged;
  }
  return sink->Finish();
}

// An RTF group at the file's start.
Bid BidOnHead(std::string_view head) { return head.starts_with("{\\rtf") ? 40 : kBidNone; }

}  // namespace

const ReaderFamily kRtfFamily = FamilyOf<RtfState>("RTF", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
