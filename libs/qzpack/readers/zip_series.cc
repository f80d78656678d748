#include "readers/zip_series.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/little_endian.h"

namespace qzpack {
namespace {

using qz::platform::Le16;
using qz::platform::Le32;

constexpr size_t kEndRecordBytes = 22;
constexpr size_t kMaxCommentBytes = 65535;
// Each zip of a series costs a reader of its own.
constexpr size_t kMaxZipsInSeries = 1024;

bool HasSignature(const qz::platform::RandomAccessFile& file, uint64_t at, const char* signature) {
  char bytes[4];
  size_t got = 0;
  return file.ReadAt(at, bytes, sizeof bytes, &got) == 0 && got == 4 && std::memcmp(bytes, signature, 4) == 0;
}

// The start of the zip whose end record (and comment) ends exactly at
// `end`, or, for the last zip (`last`), the last end record before `end`;
// false when there is none, or it is a zip64's or its directory does not
// stand where it says.
bool FindZipEndingAt(const qz::platform::RandomAccessFile& file, uint64_t end, bool last, ByteRange* zip) {
  if (end < kEndRecordBytes) return false;
  const uint64_t from = end > kEndRecordBytes + kMaxCommentBytes ? end - kEndRecordBytes - kMaxCommentBytes : 0;
  std::vector<uint8_t> tail(static_cast<size_t>(end - from));
  size_t got = 0;
  if (file.ReadAt(from, tail.data(), tail.size(), &got) != 0 || got != tail.size()) return false;
  for (size_t at = tail.size() - kEndRecordBytes + 1; at-- > 0;) {
    const uint8_t* record = tail.data() + at;
    if (std::memcmp(record, "PK\x05\x06", 4) != 0) continue;
    const uint64_t recordEnd = from + at + kEndRecordBytes + Le16(record + 20);
    if (recordEnd > end || (!last && recordEnd != end)) continue;
    const uint32_t directoryBytes = Le32(record + 12);
    const uint32_t directoryOffset = Le32(record + 16);
    if (directoryBytes == UINT32_MAX || directoryOffset == UINT32_MAX || Le16(record + 4) != 0) return false;
    const uint64_t recordAt = from + at;
    if (recordAt < uint64_t{directoryBytes} + directoryOffset) return false;
    const uint64_t begin = recordAt - directoryBytes - directoryOffset;
    // An empty zip is its end record alone.
    if (directoryBytes > 0 && (!HasSignature(file, recordAt - directoryBytes, "PK\x01\x02") ||
                               !HasSignature(file, begin, "PK\x03\x04"))) {
      return false;
    }
    *zip = {begin, recordEnd};
    return true;
  }
  return false;
}

}  // namespace

std::vector<ByteRange> ZipSeries(const qz::platform::RandomAccessFile& file, uint64_t size) {
  std::vector<ByteRange> zips;
  ByteRange zip{};
  for (uint64_t end = size; zips.size() < kMaxZipsInSeries && FindZipEndingAt(file, end, zips.empty(), &zip);) {
    zips.push_back(zip);
    if (zip.begin == 0) break;
    end = zip.begin;
  }
  if (zips.size() < 2) return {};
  std::reverse(zips.begin(), zips.end());
  zips.front().begin = 0;
  zips.back().end = size;  // whatever follows the last zip stays with it, as when it is read alone
  return zips;
}

}  // namespace qzpack
