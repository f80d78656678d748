#include "readers/zip_series.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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
// The parts of a split zip are named .z01 to .z99.
constexpr uint16_t kMaxSplitParts = 99;

bool HasSignature(const qz::platform::RandomAccessFile& file, uint64_t at, const char* signature) {
  char bytes[4];
  size_t got = 0;
  return file.ReadAt(at, bytes, sizeof bytes, &got) == 0 && got == 4 && std::memcmp(bytes, signature, 4) == 0;
}

// The end record that ends exactly at `end` (`exact`), or else the last one
// before `end`: its offset and its bytes.
bool FindEndRecord(const qz::platform::RandomAccessFile& file, uint64_t end, bool exact, uint64_t* recordAt,
                   std::array<uint8_t, kEndRecordBytes>* record) {
  if (end < kEndRecordBytes) return false;
  const uint64_t from = end > kEndRecordBytes + kMaxCommentBytes ? end - kEndRecordBytes - kMaxCommentBytes : 0;
  // Every file libarchive is asked about comes here: the tail is not
  // cleared first, and the search jumps from one 'P' to the one before.
  const size_t length = static_cast<size_t>(end - from);
  const std::unique_ptr<uint8_t[]> tail(new uint8_t[length]);
  size_t got = 0;
  if (file.ReadAt(from, tail.get(), length, &got) != 0 || got != length) return false;
  for (size_t before = length - kEndRecordBytes + 1; before > 0;) {
    const void* p = memrchr(tail.get(), 'P', before);
    if (p == nullptr) break;
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    const size_t at = static_cast<size_t>(bytes - tail.get());
    before = at;
    if (std::memcmp(bytes, "PK\x05\x06", 4) != 0) continue;
    const uint64_t recordEnd = from + at + kEndRecordBytes + Le16(bytes + 20);
    if (recordEnd > end || (exact && recordEnd != end)) continue;
    *recordAt = from + at;
    std::memcpy(record->data(), bytes, kEndRecordBytes);
    return true;
  }
  return false;
}

// The zip whose end record (and comment) ends exactly at `end`, or, for
// the last zip (`last`), the last end record before `end`; false when there
// is none, or it is a zip64's or a split zip's, or its directory does not
// stand where it says.
bool FindZipEndingAt(const qz::platform::RandomAccessFile& file, uint64_t end, bool last, ByteRange* zip) {
  uint64_t recordAt = 0;
  std::array<uint8_t, kEndRecordBytes> record;
  if (!FindEndRecord(file, end, !last, &recordAt, &record)) return false;
  const uint32_t directoryBytes = Le32(record.data() + 12);
  const uint32_t directoryOffset = Le32(record.data() + 16);
  if (directoryBytes == UINT32_MAX || directoryOffset == UINT32_MAX || Le16(record.data() + 4) != 0) return false;
  if (recordAt < uint64_t{directoryBytes} + directoryOffset) return false;
  const uint64_t begin = recordAt - directoryBytes - directoryOffset;
  // An empty zip is its end record alone.
  if (directoryBytes > 0 &&
      (!HasSignature(file, recordAt - directoryBytes, "PK\x01\x02") || !HasSignature(file, begin, "PK\x03\x04"))) {
    return false;
  }
  *zip = {begin, recordAt + kEndRecordBytes + Le16(record.data() + 20)};
  return true;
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

std::vector<std::wstring> SplitZipParts(const std::wstring& path, const qz::platform::RandomAccessFile& file,
                                        uint64_t size) {
  uint64_t recordAt = 0;
  std::array<uint8_t, kEndRecordBytes> record;
  if (path.size() < 4 || !FindEndRecord(file, size, false, &recordAt, &record)) return {};
  const uint16_t disk = Le16(record.data() + 4);
  const std::wstring extension = path.substr(path.size() - 4);
  if (disk == 0 || disk > kMaxSplitParts || (extension != L".zip" && extension != L".ZIP")) return {};
  const std::wstring stem = path.substr(0, path.size() - 3);
  std::vector<std::wstring> parts;
  for (uint16_t n = 1; n <= disk; ++n) {
    const wchar_t digits[] = {static_cast<wchar_t>(L'0' + n / 10), static_cast<wchar_t>(L'0' + n % 10), 0};
    const std::wstring part = stem + (extension[1] == L'z' ? L"z" : L"Z") + digits;
    qz::platform::RandomAccessFile probe;
    if (probe.Open(part) != 0) return {};
    parts.push_back(part);
  }
  parts.push_back(path);
  return parts;
}

}  // namespace qzpack
