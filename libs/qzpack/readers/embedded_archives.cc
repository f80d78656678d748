#include "readers/embedded_archives.h"

#include <hs/hs.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "platform/little_endian.h"
#include "readers/extraction_limits.h"
#include "readers/range_member.h"

namespace qzpack {

using qz::platform::Le16;
using qz::platform::Le32;
using qz::platform::Le64;

namespace {

using Header = std::span<const uint8_t>;

uint32_t Crc32(const uint8_t* data, size_t n) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(n)));
}

bool Starts(Header h, std::string_view magic) {
  return h.size() >= magic.size() && std::memcmp(h.data(), magic.data(), magic.size()) == 0;
}

// A local header of a method the zip application note defines, a version
// and host system that exist, and a name of 1 to 1,024 bytes without NUL.
bool IsZipHeader(Header h, uint64_t left) {
  static constexpr uint16_t kMethods[] = {0, 1, 6, 8, 9, 12, 14, 93, 95, 98, 99};
  if (h.size() < 30 || h[4] > 63 || h[5] > 19) return false;
  const uint16_t method = Le16(h, 8);
  const uint16_t nameLength = Le16(h, 26);
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) return false;
  if (nameLength == 0 || nameLength > 1024 || 30u + nameLength > h.size()) return false;
  if (std::memchr(h.data() + 30, 0, nameLength) != nullptr) return false;
  const bool sizesLater = (Le16(h, 6) & 0x0008) != 0;
  return sizesLater || Le32(h, 18) <= left;
}

// The end of the zip whose first local header is at `at`: after its end
// record and comment; none when no end record follows.
std::optional<uint64_t> ZipEnd(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at,
                               uint64_t* delivered) {
  std::vector<uint8_t> block(kReadBlockBytes);
  // Looked for as far as the signatures are: a zip whose end record lies
  // further runs to the file's end.
  const uint64_t limit = size - at > kMaxEmbeddedSearchBytes ? at + kMaxEmbeddedSearchBytes : size;
  for (uint64_t p = at + 30; p + 22 <= limit;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), limit - p));
    size_t got = 0;
    if (file.ReadAt(p, block.data(), want, &got) != 0 || got < 22) return std::nullopt;
    *delivered += got;
    static constexpr uint8_t kEnd[] = {'P', 'K', 5, 6};
    const auto hit =
        std::search(block.begin(), block.begin() + static_cast<ptrdiff_t>(got), std::begin(kEnd), std::end(kEnd));
    const size_t index = static_cast<size_t>(hit - block.begin());
    if (index + 22 <= got) return std::min(size, p + index + 22 + Le16(Header(block), index + 20));
    p += got - 21;
  }
  return std::nullopt;
}

// A cabinet header of version 1.3 whose stated size lies inside the file,
// its reserved fields 0, its first file entry inside it.
std::optional<uint64_t> CabinetLength(Header h, uint64_t left) {
  if (h.size() < 36 || Le32(h, 4) != 0 || Le32(h, 12) != 0 || Le32(h, 20) != 0) return std::nullopt;
  const uint32_t length = Le32(h, 8), firstFile = Le32(h, 16);
  if (h[24] != 3 || h[25] != 1 || Le16(h, 26) == 0 || Le16(h, 28) == 0 || Le16(h, 30) > 7) return std::nullopt;
  if (length < 36 || length > left || firstFile < 36 || firstFile >= length) return std::nullopt;
  return length;
}

// An ARJ main header: its size in range, its file type 2, its CRC-32 right.
bool IsArjMainHeader(Header h) {
  if (h.size() < 4) return false;
  const uint32_t size = Le16(h, 2);
  if (size < 30 || size > 2600 || h.size() < 4u + size + 4 || h[4] < 30 || h[4] > size || h[10] != 2) return false;
  return Crc32(h.data() + 4, size) == Le32(h, 4 + size);
}

// A 7z start header whose CRC-32 is right: the archive's length.
std::optional<uint64_t> SevenZipLength(Header h, uint64_t left) {
  if (h.size() < 32 || h[6] != 0 || Crc32(h.data() + 12, 20) != Le32(h, 8)) return std::nullopt;
  const uint64_t offset = Le64(h, 12), length = Le64(h, 20);
  if (offset > left || length > left - offset || 32 + offset + length > left) return std::nullopt;
  return 32 + offset + length;
}

// A 7-byte rar marker and its main header (type 0x73), or the 8-byte marker
// of rar 5 and a main header (type 1) whose CRC-32 is right.
bool IsRarStart(Header h) {
  if (Starts(h, std::string_view("Rar!\x1A\x07\x00", 7))) return h.size() > 9 && h[9] == 0x73;
  if (!Starts(h, std::string_view("Rar!\x1A\x07\x01\x00", 8)) || h.size() < 16) return false;
  // The header's size, a variable-length integer of at most 3 bytes here.
  uint32_t size = 0;
  size_t p = 12;
  for (int shift = 0; p < 15; shift += 7) {
    size |= static_cast<uint32_t>(h[p] & 0x7F) << shift;
    if ((h[p++] & 0x80) == 0) break;
  }
  if (size == 0 || size > 255 || p + size > h.size() || h[p] != 1) return false;
  return Crc32(h.data() + 12, p - 12 + size) == Le32(h, 8);
}

// The signatures looked for, as one literal database of Vectorscan, built
// once; each scanning thread has its scratch space.
constexpr std::string_view kMagics[] = {
    {"PK\x03\x04", 4}, {"MSCF\0\0\0\0", 8}, {"\x60\xEA", 2}, {"7z\xBC\xAF\x27\x1C", 6}, {"Rar!\x1A\x07", 6}};
constexpr size_t kLongestMagic = 8;

// Freed when the library is unloaded: a program that unloads it after its
// scanning threads ended would otherwise lose the database.
struct FreeDatabase {
  void operator()(hs_database_t* db) const { hs_free_database(db); }
};

hs_database_t* MagicDatabase() {
  static const std::unique_ptr<hs_database_t, FreeDatabase> database([] {
    std::vector<std::string> patterns;
    std::vector<const char*> expressions;
    std::vector<unsigned> flags, ids;
    for (std::string_view magic : kMagics) {
      std::string hex;
      for (unsigned char c : magic)
        hex += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
      patterns.push_back(hex);
    }
    for (size_t i = 0; i < patterns.size(); ++i) {
      expressions.push_back(patterns[i].c_str());
      flags.push_back(0);
      ids.push_back(static_cast<unsigned>(i));
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(ids.size()),
                         HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      return static_cast<hs_database_t*>(nullptr);
    }
    return db;
  }());
  return database.get();
}

struct ThreadScratch {
  hs_scratch_t* scratch = nullptr;
  ~ThreadScratch() { hs_free_scratch(scratch); }
};

hs_scratch_t* Scratch(hs_database_t* db) {
  thread_local ThreadScratch mine;
  if (hs_alloc_scratch(db, &mine.scratch) != HS_SUCCESS) return nullptr;
  return mine.scratch;
}

// The places in `data` where a signature starts, in order; at most `most`
// of them, the first ones.
std::vector<size_t> MagicPlaces(hs_database_t* db, hs_scratch_t* scratch, std::span<const uint8_t> data,
                                size_t most) {
  struct Found {
    size_t most;
    std::vector<size_t> places;
  } found{most, {}};
  hs_scan(
      db, reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()), 0, scratch,
      [](unsigned id, unsigned long long, unsigned long long to, unsigned, void* context) {
        auto* f = static_cast<Found*>(context);
        f->places.push_back(static_cast<size_t>(to) - kMagics[id].size());
        // Matches come in order of their ends; stopping early (only when the
        // check budget ends) may drop a start a few bytes before a kept one.
        return f->places.size() > f->most ? 1 : 0;
      },
      &found);
  std::sort(found.places.begin(), found.places.end());
  if (found.places.size() > most) found.places.resize(most);
  return found.places;
}

}  // namespace

std::optional<EmbeddedArchive> ArchiveAt(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at) {
  std::array<uint8_t, 4 + 2600 + 4> bytes;
  if (at >= size) return std::nullopt;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), size - at));
  if (!ReadExactAt(file, size, at, bytes.data(), n)) return std::nullopt;
  const Header h(bytes.data(), n);
  const uint64_t left = size - at;
  if (Starts(h, "PK\x03\x04") && IsZipHeader(h, left)) return EmbeddedArchive{at, size, ".zip"};
  if (Starts(h, "MSCF")) {
    if (const auto length = CabinetLength(h, left)) return EmbeddedArchive{at, at + *length, ".cab"};
  }
  if (Starts(h, "\x60\xEA") && IsArjMainHeader(h)) return EmbeddedArchive{at, size, ".arj"};
  if (Starts(h, "7z\xBC\xAF\x27\x1C")) {
    if (const auto length = SevenZipLength(h, left)) return EmbeddedArchive{at, at + *length, ".7z"};
  }
  if (IsRarStart(h)) return EmbeddedArchive{at, size, ".rar"};
  return std::nullopt;
}

uint64_t ArchiveEnd(const qz::platform::RandomAccessFile& file, uint64_t size, const EmbeddedArchive& archive,
                    uint64_t* delivered) {
  if (archive.suffix != ".zip") return archive.end;
  return ZipEnd(file, size, archive.begin, delivered).value_or(size);
}

std::vector<EmbeddedArchive> FindEmbeddedArchives(const qz::platform::RandomAccessFile& file, uint64_t size,
                                                  uint64_t from, uint64_t* delivered) {
  std::vector<EmbeddedArchive> found;
  hs_database_t* db = MagicDatabase();
  hs_scratch_t* scratch = db != nullptr ? Scratch(db) : nullptr;
  if (scratch == nullptr) return found;
  const uint64_t limit = std::min(size, kMaxEmbeddedSearchBytes);
  // Most files searched are small and hold nothing: the block is no larger
  // than the file and is not cleared first.
  const size_t blockBytes = static_cast<size_t>(std::min<uint64_t>(kReadBlockBytes, limit));
  const std::unique_ptr<uint8_t[]> block(new uint8_t[blockBytes]);
  // Each signature's header is checked (a read, a CRC) against a budget, so
  // data made of signatures costs no more than a few megabytes of checks.
  size_t checksLeft = kMaxEmbeddedHeaderChecks;
  // Blocks overlap by the longest signature less one byte, so a signature
  // across two blocks is seen whole in the second.
  for (uint64_t at = std::max<uint64_t>(from, 1); at < limit && found.size() < kMaxEmbeddedArchives;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(blockBytes, limit - at));
    if (file.ReadAt(at, block.get(), want, &got) != 0 || got == 0) break;
    *delivered += got;
    const std::span<const uint8_t> data(block.get(), got);
    std::optional<EmbeddedArchive> archive;
    for (size_t place : MagicPlaces(db, scratch, data, checksLeft)) {
      --checksLeft;
      if ((archive = ArchiveAt(file, size, at + place))) break;
    }
    if (archive) {
      archive->end = ArchiveEnd(file, size, *archive, delivered);
      found.push_back(*archive);
      if (archive->end == size) break;
      at = archive->end;
      continue;
    }
    if (checksLeft == 0 || at + got >= limit || got < kLongestMagic) break;
    at += got - (kLongestMagic - 1);
  }
  return found;
}

}  // namespace qzpack
