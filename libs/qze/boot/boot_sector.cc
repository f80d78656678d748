#include "boot/boot_sector.h"

#include <algorithm>

namespace qze::boot {
namespace {

constexpr size_t kEntrySize = 16;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }
constexpr uint8_t kGuidProtective = 0xEE;

}  // namespace

bool HasBootMark(const Sector& sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool IsConstant(const Sector& sector) {
  return std::all_of(sector.begin(), sector.end(), [&](uint8_t b) { return b == sector[0]; });
}

bool HasEmptyCodeArea(const Sector& sector) {
  return std::all_of(sector.begin(), sector.begin() + kCodeAreaSize, [](uint8_t b) { return b == 0; });
}

bool HasValidPartitionTable(const Sector& sector) {
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* entry = sector.data() + kPartitionTableOffset + i * kEntrySize;
    if (entry[0] != 0x00 && entry[0] != 0x80) return false;
    if (entry[4] != 0 && (Le32(entry + 8) == 0 || Le32(entry + 12) == 0)) return false;
  }
  return true;
}

std::vector<uint32_t> PartitionStarts(const Sector& mbr) {
  std::vector<uint32_t> starts;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* entry = mbr.data() + kPartitionTableOffset + i * kEntrySize;
    const uint8_t type = entry[4];
    if (type == 0 || IsExtended(type) || type == kGuidProtective) continue;
    if (const uint32_t start = Le32(entry + 8); start != 0) starts.push_back(start);
  }
  return starts;
}

std::span<const uint8_t> KeptRegion(const Sector& sector, uint64_t lba) {
  if (lba == 0) return std::span(sector).subspan(kPartitionTableOffset, kPartitionTableSize);
  return std::span(sector).subspan(kParameterBlockOffset, kParameterBlockSize);
}

Sector MergeKeptRegion(const Sector& original, const Sector& current, uint64_t lba) {
  Sector merged = original;
  const std::span<const uint8_t> kept = KeptRegion(current, lba);
  std::copy(kept.begin(), kept.end(), merged.begin() + (kept.data() - current.data()));
  return merged;
}

uint64_t ToLba(const TrackHeadSector& place) {
  return (static_cast<uint64_t>(place.track) * kHeads + place.head) * kSectorsPerTrack + place.sector - 1;
}

TrackHeadSector FromLba(uint64_t lba) {
  TrackHeadSector place;
  place.track = static_cast<uint32_t>(lba / (kHeads * kSectorsPerTrack));
  place.head = static_cast<uint8_t>((lba / kSectorsPerTrack) % kHeads);
  place.sector = static_cast<uint8_t>(lba % kSectorsPerTrack + 1);
  return place;
}

}  // namespace qze::boot
