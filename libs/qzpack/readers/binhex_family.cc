// BinHex 4.0 (.hqx) as RFC 1741 describes it: after the line "(This file
// must be converted with BinHex 4.0)", text between two colons in a
// 64-character alphabet carries 6 bits a character; the bytes are
// run-length coded (0x90 n repeats the byte before it n times in all, 0x90 0
// is 0x90 itself) and hold a header (name, type, creator, flags, the two
// fork lengths, CRC), the data fork and the resource fork, each with its
// CRC (CCITT, polynomial 0x1021). Both forks are members; a fork is decoded
// from the file when it is extracted.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/byte_reader.h"
#include "readers/reader_family.h"

namespace qzpack {
namespace {

constexpr std::string_view kIntro = "(This file must be converted with BinHex";
constexpr size_t kSearchBytes = 8192;
constexpr size_t kChunkBytes = 64 * 1024;
constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

int SixBits(int c) {
  const char* at = c > 0 ? std::strchr(kAlphabet, c) : nullptr;
  return at != nullptr ? static_cast<int>(at - kAlphabet) : -1;
}

// The decoded bytes of the text from just after its opening colon.
class HqxBytes {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kBad = -2;

  explicit HqxBytes(ByteReader* reader) : reader_(reader) {}

  int Next() {
    if (repeat_ > 0) {
      --repeat_;
      return last_;
    }
    const int b = Raw();
    if (b != 0x90) return b < 0 ? b : (last_ = b);
    const int n = Raw();
    if (n < 0) return n;
    if (n == 0) return last_ = 0x90;
    if (last_ < 0) return kBad;
    repeat_ = n - 2;  // the byte before counts as one; this call gives another
    if (repeat_ < 0) return Next();
    return last_;
  }

 private:
  int Sextet() {
    for (;;) {
      const int c = reader_->Get();
      if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
      if (c == ':' || c < 0) return kEnd;
      const int v = SixBits(c);
      return v < 0 ? kBad : v;
    }
  }
  int Raw() {
    while (bitCount_ < 8) {
      const int v = Sextet();
      if (v < 0) return v;
      bits_ = (bits_ << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
      bitCount_ += 6;
    }
    bitCount_ -= 8;
    return static_cast<int>(bits_ >> bitCount_ & 0xFF);
  }

  ByteReader* reader_;
  uint32_t bits_ = 0;
  int bitCount_ = 0;
  int last_ = -1;
  int repeat_ = 0;
};

uint16_t CrcStep(uint16_t crc, uint8_t byte) {
  crc ^= static_cast<uint16_t>(byte << 8);
  for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  return crc;
}

struct Fork {
  uint64_t offset;  // in the decoded bytes
  uint64_t length;
  std::string name;
};

struct HqxState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  uint64_t textStart = 0;  // after the opening colon
  Fork forks[2];
  int forkCount = 0;
  int next = 0;
  bool current = false;
  std::string error;
};

// Where the text starts: after the colon that opens the first line after
// the introduction line.
bool FindText(HqxState* s) {
  std::string head(kSearchBytes, '\0');
  size_t got = 0;
  if (s->file.ReadAt(0, head.data(), head.size(), &got) != 0) return false;
  head.resize(got);
  const size_t intro = head.find(kIntro);
  if (intro == std::string::npos || (intro > 0 && head[intro - 1] != '\n')) return false;
  const size_t colon = head.find("\n:", intro);
  if (colon == std::string::npos) return false;
  s->textStart = colon + 2;
  return true;
}

bool ReadN(HqxBytes* bytes, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    const int b = bytes->Next();
    if (b < 0) return false;
    out->push_back(static_cast<char>(b));
  }
  return true;
}

uint32_t Be32(std::string_view s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
         static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]);
}

bool ReadHeader(HqxState* s) {
  ByteReader reader(&s->file, s->size, &s->delivered);
  reader.Seek(s->textStart);
  HqxBytes bytes(&reader);
  std::string header;
  if (!ReadN(&bytes, 1, &header)) return false;
  const size_t nameLength = static_cast<uint8_t>(header[0]);
  if (nameLength == 0 || nameLength > 63 || !ReadN(&bytes, nameLength + 1 + 4 + 4 + 2 + 4 + 4 + 2, &header)) {
    return false;
  }
  const std::string name = header.substr(1, nameLength);
  const size_t at = 1 + nameLength + 1 + 4 + 4 + 2;
  const uint64_t dataLength = Be32(header, at);
  const uint64_t resourceLength = Be32(header, at + 4);
  const uint64_t dataOffset = header.size();
  if (dataLength > 0 || resourceLength == 0) s->forks[s->forkCount++] = {dataOffset, dataLength, name};
  if (resourceLength > 0) s->forks[s->forkCount++] = {dataOffset + dataLength + 2, resourceLength, name + ".rsrc"};
  return true;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatBinHex)) return nullptr;
  auto s = std::make_unique<HqxState>();
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 || !FindText(s.get()) || !ReadHeader(s.get())) {
    return nullptr;
  }
  s->delivered = 0;
  *format = kFormatBinHex;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<HqxState*>(state);
  s->current = s->next < s->forkCount;
  if (!s->current) return 0;
  const Fork& fork = s->forks[s->next++];
  member->name = fork.name;
  member->size = static_cast<int64_t>(fork.length);
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<HqxState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  const Fork& fork = s->forks[s->next - 1];
  ByteReader reader(&s->file, s->size, &s->delivered);
  reader.Seek(s->textStart);
  HqxBytes bytes(&reader);
  for (uint64_t i = 0; i < fork.offset; ++i) {
    if (bytes.Next() < 0) return kExtractDamaged;
  }
  std::string chunk;
  uint16_t crc = 0;
  for (uint64_t left = fork.length; left > 0; --left) {
    const int b = bytes.Next();
    if (b < 0) {
      s->error = b == HqxBytes::kBad ? "damaged BinHex text" : "BinHex text ends inside the fork";
      return kExtractDamaged;
    }
    chunk.push_back(static_cast<char>(b));
    crc = CrcStep(crc, static_cast<uint8_t>(b));
    if (chunk.size() == kChunkBytes) {
      if (int32_t err = sink->Write(chunk.data(), chunk.size())) return err;
      chunk.clear();
    }
  }
  const int high = bytes.Next();
  const int low = bytes.Next();
  if (high < 0 || low < 0 || (high << 8 | low) != crc) {
    s->error = "fork CRC does not match";
    return kExtractDamaged;
  }
  if (int32_t err = sink->Write(chunk.data(), chunk.size())) return err;
  return sink->Finish();
}

static_assert(kSearchBytes <= kBidHeadBytes, "the bid sees what Open reads");

// The BinHex introduction somewhere in the first bytes: text around it may
// be another container's.
Bid BidOnHead(std::string_view head) {
  return head.substr(0, kSearchBytes).find(kIntro) != std::string_view::npos ? 30 : kBidNone;
}

}  // namespace

const ReaderFamily kBinHexFamily = FamilyOf<HqxState>("BinHex", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
