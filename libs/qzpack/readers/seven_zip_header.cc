#include "readers/seven_zip_header.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/little_endian.h"

namespace qzpack {
namespace {

constexpr uint8_t kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t kStartHeaderSize = 32;
// How far into a program a self-extractor's archive is looked for.
constexpr size_t kProgramSearch = 1 << 20;
// The counts come first in a header: this much of it is enough to reach them.
constexpr size_t kHeaderLook = 64 * 1024;

// Property ids of the header.
constexpr uint8_t kEnd = 0x00;
constexpr uint8_t kHeader = 0x01;
constexpr uint8_t kMainStreamsInfo = 0x04;
constexpr uint8_t kPackInfo = 0x06;
constexpr uint8_t kUnpackInfo = 0x07;
constexpr uint8_t kSize = 0x09;
constexpr uint8_t kFolder = 0x0B;
constexpr uint8_t kEncodedHeader = 0x17;

// The header's bytes with a cursor; every read fails past their end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::optional<uint8_t> Byte() {
    if (at_ >= bytes_.size()) return std::nullopt;
    return bytes_[at_++];
  }
  std::optional<uint8_t> PeekByte() const {
    if (at_ >= bytes_.size()) return std::nullopt;
    return bytes_[at_];
  }
  // A number as 7-Zip writes it: the leading one bits of the first byte
  // tell how many bytes follow, low byte first; the rest of the first byte
  // holds the highest bits.
  std::optional<uint64_t> Number() {
    const std::optional<uint8_t> first = Byte();
    if (!first) return std::nullopt;
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((*first & mask) == 0) return value | (uint64_t{*first & (mask - 1u)} << (8 * i));
      const std::optional<uint8_t> next = Byte();
      if (!next) return std::nullopt;
      value |= uint64_t{*next} << (8 * i);
    }
    return value;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// False when the streams information at the cursor names more pack streams
// or folders than `limit`; true when they fit or the look ends before them.
bool StreamCountsFit(Cursor* c, uint64_t limit) {
  if (c->PeekByte() == kPackInfo) {
    c->Byte();
    if (!c->Number()) return true;  // where the packed streams start
    const std::optional<uint64_t> streams = c->Number();
    if (!streams) return true;
    if (*streams > limit) return false;
    for (std::optional<uint8_t> id = c->Byte(); id != kEnd; id = c->Byte()) {
      if (id != kSize) return true;  // digests and the like: not looked into
      for (uint64_t i = 0; i < *streams; ++i) {
        if (!c->Number()) return true;
      }
    }
  }
  if (c->Byte() != kUnpackInfo || c->Byte() != kFolder) return true;
  const std::optional<uint64_t> folders = c->Number();
  return !folders || *folders <= limit;
}

// The header of the archive whose start header is at `start` in the file.
bool HeaderCountsFit(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t start,
                     std::span<const uint8_t> startHeader) {
  const uint64_t offset = qz::platform::Le64(startHeader, 12);
  const uint64_t length = qz::platform::Le64(startHeader, 20);
  const uint64_t at = start + kStartHeaderSize;
  // A header outside the file is libarchive's to turn down.
  if (length == 0 || offset > size || at > size - offset || length > size - (at + offset)) return true;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(length, kHeaderLook)));
  size_t got = 0;
  if (file.ReadAt(at + offset, bytes.data(), bytes.size(), &got) != 0) return true;
  Cursor c({bytes.data(), got});
  const std::optional<uint8_t> id = c.Byte();
  if (id == kEncodedHeader) return StreamCountsFit(&c, length);
  if (id != kHeader || c.Byte() != kMainStreamsInfo) return true;
  return StreamCountsFit(&c, length);
}

// A start header whose checksum holds, as libarchive requires of one it
// finds behind a program.
bool StartHeaderHolds(std::span<const uint8_t> header) {
  const uLong crc = crc32(0, header.data() + 12, kStartHeaderSize - 12);
  return crc == qz::platform::Le32(header, 8);
}

}  // namespace

bool SevenZipCountsFit(const qz::platform::RandomAccessFile& file, uint64_t size) {
  // The start of the file tells whether there is anything to look at: only
  // a program is searched further.
  uint8_t start[kStartHeaderSize];
  size_t got = 0;
  if (file.ReadAt(0, start, sizeof start, &got) != 0 || got < sizeof start) return true;
  if (std::memcmp(start, kSignature, sizeof kSignature) == 0) return HeaderCountsFit(file, size, 0, start);
  if (start[0] != 'M' || start[1] != 'Z') return true;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, kProgramSearch + kStartHeaderSize)));
  if (file.ReadAt(0, head.data(), head.size(), &got) != 0 || got < kStartHeaderSize) return true;
  head.resize(got);
  const std::span<const uint8_t> bytes(head);
  // Signatures with a whole start header behind them.
  const auto end = bytes.end() - (kStartHeaderSize - sizeof kSignature);
  for (auto it = bytes.begin(); (it = std::search(it, end, std::begin(kSignature), std::end(kSignature))) != end;
       ++it) {
    const std::span<const uint8_t> header(&*it, kStartHeaderSize);
    const uint64_t start = static_cast<uint64_t>(it - bytes.begin());
    if (StartHeaderHolds(header) && !HeaderCountsFit(file, size, start, header)) return false;
  }
  return true;
}

}  // namespace qzpack
