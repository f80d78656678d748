#include "pe_overlay.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace qzpack {
namespace {

constexpr uint32_t kMaxSections = 96;

bool ReadAt(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at, uint8_t* out, size_t n) {
  size_t got = 0;
  return at <= size && n <= size - at && file.ReadAt(at, out, n, &got) == 0 && got == n;
}

}  // namespace

uint64_t SectionsEnd(const qz::platform::RandomAccessFile& file, uint64_t size) {
  using qz::platform::Le16;
  using qz::platform::Le32;
  uint8_t dos[64];
  if (!ReadAt(file, size, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return 0;
  const uint32_t pe = Le32(dos, 60);
  uint8_t nt[24];
  if (!ReadAt(file, size, pe, nt, sizeof nt) || Le32(nt, 0) != 0x00004550) return 0;
  const uint32_t sections = Le16(nt, 6);
  const uint64_t table = pe + 24ull + Le16(nt, 20);
  uint64_t end = table + 40ull * sections;
  for (uint32_t i = 0; i < sections && i < kMaxSections; ++i) {
    uint8_t section[40];
    if (!ReadAt(file, size, table + 40ull * i, section, sizeof section)) return 0;
    end = std::max<uint64_t>(end, static_cast<uint64_t>(Le32(section, 20)) + Le32(section, 16));
  }
  return end;
}

}  // namespace qzpack
