// What a 512-byte boot sector says by its structure alone: the boot mark,
// the partition table of a master boot record, the regions a repair keeps,
// and the disk geometry by which sectors are named as track, head, sector.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qze::boot {

inline constexpr size_t kSectorSize = 512;
using Sector = std::array<uint8_t, kSectorSize>;

// The code area of a master boot record: everything before the disk
// signature and the partition table.
inline constexpr size_t kCodeAreaSize = 440;
inline constexpr size_t kPartitionTableOffset = 446;
inline constexpr size_t kPartitionTableSize = 64;
// The BIOS parameter block of a partition's boot sector (bytes 11 to 35).
inline constexpr size_t kParameterBlockOffset = 11;
inline constexpr size_t kParameterBlockSize = 25;

// 0x55 0xAA in the last two bytes.
bool HasBootMark(const Sector& sector);
// Every byte the same.
bool IsConstant(const Sector& sector);
// A code area of zeros: a partitioned disk without boot loader code.
bool HasEmptyCodeArea(const Sector& sector);
// The partition table of a master boot record holds only boot flags 0x00
// and 0x80, and a used entry (type not 0) starts after the record and has
// sectors.
bool HasValidPartitionTable(const Sector& sector);

// First sectors of the used primary partitions, in table order; extended
// partitions and the protective entry of a GUID table are left out (their
// first sectors hold no boot code).
std::vector<uint32_t> PartitionStarts(const Sector& mbr);

// Which bytes a boot repair keeps from the sector as it is now: the
// partition table of a master boot record (sector 0), the parameter block
// of any other boot sector.
std::span<const uint8_t> KeptRegion(const Sector& sector, uint64_t lba);
// The original with the kept region of `current` copied in.
Sector MergeKeptRegion(const Sector& original, const Sector& current, uint64_t lba);

// Sectors are named by track, head and sector number (from 1) in the usual
// translated geometry of 255 heads and 63 sectors a track.
inline constexpr uint32_t kHeads = 255;
inline constexpr uint32_t kSectorsPerTrack = 63;
struct TrackHeadSector {
  uint32_t track = 0;
  uint8_t head = 0;
  uint8_t sector = 1;
};
uint64_t ToLba(const TrackHeadSector& place);
TrackHeadSector FromLba(uint64_t lba);

}  // namespace qze::boot
