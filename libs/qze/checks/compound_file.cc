/*
 * Opens a compound file in fixed steps, each relying on what the earlier ones stored: header,
 * allocation table, directory, tree, mini table, stream chains. A chain is a list of sector
 * numbers in which the table entry of one sector names the next. Streams under the cutoff lie in
 * 64-byte mini sectors, which are themselves packed into the root entry's chain. FollowChain marks
 * every sector it takes, so loops and shared sectors show up as damage. ReadStream relies on these
 * checks and must come after an Open that returned kOk.
 */
#include "checks/compound_file.h"

#include <algorithm>
#include <array>

#include "platform/little_endian.h"

namespace qze {

using qz::platform::Le16;
using qz::platform::Le32;
using qz::platform::Le64;

namespace {

constexpr std::array<uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr size_t kMajorVersion = 26;
constexpr size_t kByteOrder = 28;
constexpr size_t kSectorShift = 30;
constexpr size_t kMiniSectorShift = 32;
constexpr size_t kFatSectors = 44;
constexpr size_t kFirstDirectorySector = 48;
constexpr size_t kMiniStreamCutoff = 56;
constexpr size_t kFirstMiniFatSector = 60;
constexpr size_t kFirstDifatSector = 68;
constexpr size_t kDifatSectors = 72;
constexpr size_t kHeaderDifat = 76;
// These entries fill the header exactly: 76 + 109 * 4 = 512.
constexpr uint32_t kHeaderDifatEntries = 109;

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Ends a branch of the directory tree; ReadMiniTable also accepts it as the mark of a missing
// table.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kCutoff = 4096;
constexpr uint32_t kMiniSectorSize = 64;
constexpr size_t kEntrySize = 128;
constexpr size_t kNameBytes = 64;

// Limits of the checks: larger files are not judged (a format version 3
// file cannot exceed 2 GiB anyway), and no real document has more entries.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 31;
// At 128 bytes an entry, this allows 8 MiB of directory.
constexpr size_t kMaxEntries = 1 << 16;

}  // namespace

bool IsCompoundFile(std::span<const uint8_t> head) {
  return head.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head.begin());
}

// Folds only the letters a to z; other characters must match exactly. The cast to unsigned char
// keeps a byte above 0x7F from being sign-extended.
bool EntryNameIs(const std::u16string& name, std::string_view ascii) {
  if (name.size() != ascii.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t a = name[i];
    char16_t b = static_cast<unsigned char>(ascii[i]);
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
}

// Stops at the first step that fails and returns its status, leaving later members unfilled. The
// order matters: ReadDirectory needs fat_, WalkTree needs entries_, and CheckStreams needs the
// inTree marks and miniFat_.
CompoundStatus CompoundFile::Open(const ByteSource* source) {
  source_ = source;
  for (auto step : {&CompoundFile::ReadHeader, &CompoundFile::ReadAllocationTable, &CompoundFile::ReadDirectory,
                    &CompoundFile::WalkTree, &CompoundFile::ReadMiniTable, &CompoundFile::CheckStreams}) {
    if (CompoundStatus s = (this->*step)(); s != CompoundStatus::kOk) return s;
  }
  return CompoundStatus::kOk;
}

CompoundStatus CompoundFile::ReadHeader() {
  if (source_->size() < kHeaderSize) return CompoundStatus::kDamaged;
  // Tested before any read; it also keeps the sector count well within 32 bits.
  if (source_->size() > kMaxFileSize) return CompoundStatus::kUnreadable;
  header_.resize(kHeaderSize);
  size_t got = 0;
  if (source_->ReadAt(0, header_, &got) || got != kHeaderSize) return CompoundStatus::kUnreadable;
  const uint16_t major = Le16(header_, kMajorVersion);
  const uint16_t shift = Le16(header_, kSectorShift);
  // Sectors are 512 bytes in version 3 and 4096 in version 4; no other pairing is accepted. The
  // fixed mini sector shift and cutoff let the rest of the code use kMiniSectorSize and kCutoff.
  if (Le16(header_, kByteOrder) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
      Le16(header_, kMiniSectorShift) != 6 || Le32(header_, kMiniStreamCutoff) != kCutoff) {
    return CompoundStatus::kDamaged;
  }
  version3_ = major == 3;
  sectorSize_ = 1u << shift;
  if (source_->size() < sectorSize_) return CompoundStatus::kDamaged;
  // A partial last sector counts: with 512-byte sectors, 1536 bytes give 1535 / 512 = 2 sectors,
  // and 1537 bytes give 3.
  sectorCount_ = static_cast<uint32_t>((source_->size() - 1) / sectorSize_);  // after the header sector
  used_.assign(sectorCount_, false);
  return CompoundStatus::kOk;
}

CompoundStatus CompoundFile::ReadSector(uint32_t sector, std::span<uint8_t> out) const {
  // Clearing first matters because callers reuse one buffer: a short read would otherwise leave
  // bytes of the previous sector behind.
  std::fill(out.begin(), out.end(), 0);
  size_t got = 0;
  // Sector 0 follows the header sector, hence the + 1: with 512-byte sectors, sector 3 starts at
  // 2048.
  if (source_->ReadAt((uint64_t{sector} + 1) * sectorSize_, out, &got)) return CompoundStatus::kUnreadable;
  return CompoundStatus::kOk;
}

CompoundStatus CompoundFile::ReadAllocationTable() {
  const uint32_t fat_sectors = Le32(header_, kFatSectors);
  if (fat_sectors == 0 || fat_sectors > sectorCount_) return CompoundStatus::kDamaged;
  // Where the table's sectors lie: the header's list, then the chain of
  // further list sectors, each ending in the next one's number.
  std::vector<uint32_t> where;
  for (uint32_t i = 0; i < std::min(fat_sectors, kHeaderDifatEntries); ++i) {
    where.push_back(Le32(header_, kHeaderDifat + 4 * i));
  }
  std::vector<uint8_t> sector(sectorSize_);
  // A 512-byte list sector holds 127 table sector numbers, and the link to the next list sector at
  // offset 508.
  const uint32_t per_list_sector = sectorSize_ / 4 - 1;
  uint32_t next = Le32(header_, kFirstDifatSector);
  for (uint32_t lists = 0; where.size() < fat_sectors; ++lists) {
    // Three bounds on the list chain: the number must lie in the file, the count must stay within
    // what the header declares, and no list sector may come twice.
    if (next >= sectorCount_ || lists >= Le32(header_, kDifatSectors) || used_[next]) {
      return CompoundStatus::kDamaged;
    }
    used_[next] = true;
    if (CompoundStatus s = ReadSector(next, sector); s != CompoundStatus::kOk) return s;
    for (uint32_t i = 0; i < per_list_sector && where.size() < fat_sectors; ++i) {
      where.push_back(Le32(sector, 4 * i));
    }
    next = Le32(sector, 4 * per_list_sector);
  }
  if (std::any_of(where.begin(), where.end(), [&](uint32_t s) { return s >= sectorCount_; })) {
    return CompoundStatus::kDamaged;
  }
  // Entries for sectors beyond the file are of no use: only those are read.
  const uint32_t per_sector = sectorSize_ / 4;
  // One 512-byte table sector covers 128 sectors. If the table covers fewer sectors than the file
  // has, the rest have no entry and FollowChain refuses them.
  const uint64_t entries = std::min<uint64_t>(sectorCount_, uint64_t{fat_sectors} * per_sector);
  fat_.clear();
  fat_.reserve(entries);
  for (uint32_t s : where) {
    if (fat_.size() >= entries) break;
    if (CompoundStatus st = ReadSector(s, sector); st != CompoundStatus::kOk) return st;
    for (uint32_t i = 0; i < per_sector && fat_.size() < entries; ++i) fat_.push_back(Le32(sector, 4 * i));
  }
  // So far the marks only guarded the walk over the list sectors. From here on they record the
  // sectors claimed by chains, across all later steps.
  std::fill(used_.begin(), used_.end(), false);
  return CompoundStatus::kOk;
}

// A start of kEndOfChain gives an empty chain and true, so callers that need sectors must check
// the length themselves. On false, the marks and the part of the chain already walked remain.
bool CompoundFile::FollowChain(uint32_t start, const std::vector<uint32_t>& table, std::vector<bool>* used,
                               std::vector<uint32_t>* chain) {
  chain->clear();
  // Every step claims a sector not claimed before, so the walk ends.
  for (uint32_t s = start; s != kEndOfChain; s = table[s]) {
    if (s >= table.size() || s >= used->size() || (*used)[s]) return false;
    (*used)[s] = true;
    chain->push_back(s);
  }
  return true;
}

CompoundStatus CompoundFile::ReadDirectory() {
  std::vector<uint32_t> chain;
  // An empty chain is refused because the root, entry 0, is read without a further check below.
  if (!FollowChain(Le32(header_, kFirstDirectorySector), fat_, &used_, &chain) || chain.empty()) {
    return CompoundStatus::kDamaged;
  }
  const size_t per_sector = sectorSize_ / kEntrySize;
  // With 512-byte sectors there are 4 entries in each, so at most 65536 / 4 = 16384 directory
  // sectors are read.
  if (chain.size() > kMaxEntries / per_sector) return CompoundStatus::kUnreadable;
  std::vector<uint8_t> sector(sectorSize_);
  entries_.clear();
  for (uint32_t s : chain) {
    if (CompoundStatus st = ReadSector(s, sector); st != CompoundStatus::kOk) return st;
    for (size_t i = 0; i < per_sector; ++i) {
      const std::span<const uint8_t> raw(sector.data() + i * kEntrySize, kEntrySize);
      CompoundEntry e;
      e.type = raw[66];
      if (e.type != 0) {
        const uint16_t name_bytes = Le16(raw, 64);
        if (e.type != kCompoundStorage && e.type != kCompoundStream && e.type != kCompoundRoot) {
          return CompoundStatus::kDamaged;
        }
        if (name_bytes > kNameBytes || name_bytes % 2 != 0) return CompoundStatus::kDamaged;
        // The stored length includes the closing zero character, which is left out: 10 bytes give
        // 4 characters. A length of 0 or 2 gives an empty name.
        for (size_t c = 0; c + 1 < name_bytes / 2u; ++c) e.name.push_back(static_cast<char16_t>(Le16(raw, 2 * c)));
      }
      e.left = Le32(raw, 68);
      e.right = Le32(raw, 72);
      e.child = Le32(raw, 76);
      e.start = Le32(raw, 116);
      // Version 3 files may leave garbage in the size's high half.
      e.size = version3_ ? Le32(raw, 120) : Le64(raw, 120);
      // Unused entries are kept too, because the tree's links are indexes into this list.
      entries_.push_back(std::move(e));
    }
  }
  if (entries_[0].type != kCompoundRoot) return CompoundStatus::kDamaged;
  return CompoundStatus::kOk;
}

// Walks the tree with its own stack rather than by recursion, so a long run of links cannot
// exhaust the call stack. Children are listed in the order of the visits, not by name.
CompoundStatus CompoundFile::WalkTree() {
  struct Visit {
    uint32_t entry;
    uint32_t parent;
  };
  std::vector<Visit> pending = {{entries_[0].child, 0}};
  // Marking the root first makes any link back to it count as a loop.
  entries_[0].inTree = true;
  children_.assign(entries_.size(), {});
  // Every entry is entered once; a second visit means a loop.
  while (!pending.empty()) {
    const Visit v = pending.back();
    pending.pop_back();
    if (v.entry == kNoStream) continue;
    if (v.entry >= entries_.size()) return CompoundStatus::kDamaged;
    CompoundEntry& e = entries_[v.entry];
    if (e.inTree || (e.type != kCompoundStorage && e.type != kCompoundStream)) return CompoundStatus::kDamaged;
    e.inTree = true;
    children_[v.parent].push_back(v.entry);
    // Left and right lead to siblings in the same storage, so they keep the parent; only a
    // storage's child link opens a new level.
    pending.push_back({e.left, v.parent});
    pending.push_back({e.right, v.parent});
    if (e.type == kCompoundStorage) pending.push_back({e.child, v.entry});
  }
  return CompoundStatus::kOk;
}

CompoundStatus CompoundFile::ReadMiniTable() {
  std::vector<uint32_t> chain;
  // Some writers mark a missing table as a free sector rather than the end.
  const uint32_t first = Le32(header_, kFirstMiniFatSector);
  if (first != kNoStream && !FollowChain(first, fat_, &used_, &chain)) return CompoundStatus::kDamaged;
  std::vector<uint8_t> sector(sectorSize_);
  miniFat_.clear();
  for (uint32_t s : chain) {
    if (CompoundStatus st = ReadSector(s, sector); st != CompoundStatus::kOk) return st;
    for (uint32_t i = 0; i < sectorSize_ / 4; ++i) miniFat_.push_back(Le32(sector, 4 * i));
  }
  const CompoundEntry& root = entries_[0];
  // Without a mini stream, CheckStreams has no mini sectors to hand out, so a stream of 1 to 4095
  // bytes then counts as damage.
  if (root.size == 0) {
    miniStream_.clear();
    return CompoundStatus::kOk;
  }
  if (!FollowChain(root.start, fat_, &used_, &miniStream_) ||
      uint64_t{miniStream_.size()} * sectorSize_ < root.size) {
    return CompoundStatus::kDamaged;
  }
  return CompoundStatus::kOk;
}

CompoundStatus CompoundFile::CheckStreams() {
  // Rounds up: 100 bytes make 2 mini sectors. ReadMiniTable has already held the size to the
  // root's chain, so the sum cannot overflow.
  const uint64_t mini_sectors = (entries_[0].size + kMiniSectorSize - 1) / kMiniSectorSize;
  std::vector<bool> mini_used(std::min<uint64_t>(mini_sectors, miniFat_.size()), false);
  std::vector<uint32_t> chain;
  // The marks are shared by all streams, so two streams that claim the same sector are damage.
  // Empty streams are skipped, whatever their start says.
  for (const CompoundEntry& e : entries_) {
    if (!e.inTree || e.type != kCompoundStream || e.size == 0) continue;
    // 4095 bytes is still a mini stream; 4096 uses regular sectors.
    const bool mini = e.size < kCutoff;
    const uint32_t unit = mini ? kMiniSectorSize : sectorSize_;
    if (!FollowChain(e.start, mini ? miniFat_ : fat_, mini ? &mini_used : &used_, &chain) ||
        uint64_t{chain.size()} * unit < e.size) {
      return CompoundStatus::kDamaged;
    }
  }
  return CompoundStatus::kOk;
}

// Example with 512-byte sectors: offset 600 is byte 88 of the chain's second sector. If that is
// sector 5, the result is 6 * 512 + 88 = 3160.
uint64_t CompoundFile::MiniStreamOffset(uint64_t offset) const {
  return (uint64_t{miniStream_[offset / sectorSize_]} + 1) * sectorSize_ + offset % sectorSize_;
}

// A max_bytes above the stream's size just gives the whole stream. On a failed read *out keeps its
// full size, so its contents count only with kOk.
CompoundStatus CompoundFile::ReadStream(uint32_t entry, uint64_t max_bytes, std::vector<uint8_t>* out) const {
  out->clear();
  const CompoundEntry& e = entries_[entry];
  // Only the streams of the tree had their chains checked.
  if (!e.inTree || e.type != kCompoundStream) return CompoundStatus::kDamaged;
  const uint64_t want = std::min(e.size, max_bytes);
  const bool mini = e.size < kCutoff;
  const uint32_t unit = mini ? kMiniSectorSize : sectorSize_;
  out->resize(static_cast<size_t>(want));
  // Open checked the chain; reading follows it no further than the stream,
  // one read for each run of sectors that lie one after the other.
  uint64_t run_at = 0, run_start = 0, run_size = 0;
  const auto read_run = [&] {
    size_t got = 0;
    if (source_->ReadAt(run_at, std::span(out->data() + run_start, static_cast<size_t>(run_size)), &got)) {
      return CompoundStatus::kUnreadable;
    }
    return got < run_size ? CompoundStatus::kDamaged : CompoundStatus::kOk;  // short: the file ends inside
  };
  const std::vector<uint32_t>& table = mini ? miniFat_ : fat_;
  uint32_t s = e.start;
  for (uint64_t done = 0; done < want; done += unit) {
    // The link is followed only when more bytes are wanted, so the end mark is never used as an
    // index.
    if (done > 0) s = table[s];
    const uint64_t n = std::min<uint64_t>(unit, want - done);
    const uint64_t at = mini ? MiniStreamOffset(uint64_t{s} * kMiniSectorSize) : (uint64_t{s} + 1) * sectorSize_;
    // Sectors 4, 5, 9 of 512 bytes become two reads: 1024 bytes at 2560, then 512 at 5120.
    if (run_size != 0 && at == run_at + run_size) {
      run_size += n;
      continue;
    }
    if (run_size != 0) {
      if (CompoundStatus st = read_run(); st != CompoundStatus::kOk) return st;
    }
    run_at = at;
    run_start = done;
    run_size = n;
  }
  // The loop reads a run only when the next one begins, so the last is still pending here; with
  // nothing wanted there is none.
  if (run_size != 0) return read_run();
  return CompoundStatus::kOk;
}

}  // namespace qze
