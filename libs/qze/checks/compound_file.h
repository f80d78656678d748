// Reads an OLE2 compound file (the container of Office 97 to 2003
// documents and of VBA projects): the header, the sector allocation tables,
// the directory tree and the streams' sector chains. Opening checks the
// whole structure, so a damaged file is told apart from one that is merely
// too large to judge; reading a stream afterwards stays within what Open
// checked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/byte_source.h"

namespace qze {

enum class CompoundStatus : uint8_t {
  kOk,
  kDamaged,     // the structure is broken: a bad header, chain or tree
  kUnreadable,  // a read failed, or the file exceeds the checks' limits
};

struct CompoundEntry {
  std::u16string name;
  uint8_t type = 0;  // kCompoundStorage, kCompoundStream, kCompoundRoot, 0 unused
  uint32_t left = 0;
  uint32_t right = 0;
  uint32_t child = 0;
  uint32_t start = 0;
  uint64_t size = 0;
  bool inTree = false;  // reached from the root
};

inline constexpr uint8_t kCompoundStorage = 1;
inline constexpr uint8_t kCompoundStream = 2;
inline constexpr uint8_t kCompoundRoot = 5;

// True when `head` starts with the compound file signature.
bool IsCompoundFile(std::span<const uint8_t> head);

// True when `name` equals the ASCII `ascii` without regard to case.
bool EntryNameIs(const std::u16string& name, std::string_view ascii);

class CompoundFile {
 public:
  // Reads and checks the structure of the file in `source`, which must
  // outlive this object.
  CompoundStatus Open(const ByteSource* source);

  // Every directory entry; index 0 is the root storage.
  const std::vector<CompoundEntry>& entries() const { return entries_; }
  // The entries directly inside storage `storage` (empty for a stream).
  const std::vector<uint32_t>& Children(uint32_t storage) const { return children_[storage]; }
  // The first `max_bytes` of stream `entry` into *out (replaced).
  CompoundStatus ReadStream(uint32_t entry, uint64_t max_bytes, std::vector<uint8_t>* out) const;

 private:
  CompoundStatus ReadHeader();
  CompoundStatus ReadAllocationTable();
  CompoundStatus ReadDirectory();
  CompoundStatus WalkTree();
  CompoundStatus ReadMiniTable();
  CompoundStatus CheckStreams();
  // The sectors of the chain from `start` in `table`, each marked in `used`;
  // false when the chain leaves the table or meets a sector used before.
  static bool FollowChain(uint32_t start, const std::vector<uint32_t>& table, std::vector<bool>* used,
                          std::vector<uint32_t>* chain);
  // Reads regular sector `sector`, or as much of it as the file holds (the
  // rest zero).
  CompoundStatus ReadSector(uint32_t sector, std::span<uint8_t> out) const;
  // File offset of byte `offset` of the mini stream.
  uint64_t MiniStreamOffset(uint64_t offset) const;

  const ByteSource* source_ = nullptr;
  std::vector<uint8_t> header_;
  uint32_t sectorSize_ = 512;
  uint32_t sectorCount_ = 0;
  bool version3_ = true;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::vector<uint32_t> miniStream_;  // the root's chain, where the mini sectors lie
  std::vector<CompoundEntry> entries_;
  std::vector<std::vector<uint32_t>> children_;  // by entry
  std::vector<bool> used_;                       // regular sectors already claimed by a chain
};

}  // namespace qze
