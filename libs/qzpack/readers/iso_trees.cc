/*
 * Compares the two directory trees of one disc image by where their files' data starts. The volume
 * descriptors give the root of each tree, and the same walk then runs twice: first over the Joliet
 * tree to collect extents, then over the primary tree to keep files whose extent was not
 * collected. The Joliet walk must finish first, since the second walk tests against its set.
 */
#include "readers/iso_trees.h"

#include <array>
#include <cstring>
#include <set>
#include <utility>

#include "platform/little_endian.h"
#include "readers/extraction_limits.h"
#include "readers/range_member.h"

namespace qzpack {
namespace {

using qz::platform::Le32;

constexpr uint64_t kSectorBytes = 2048;
constexpr uint64_t kFirstDescriptor = 16;
constexpr int kMaxDescriptors = 64;
constexpr size_t kMaxDepth = 32;
constexpr uint32_t kMaxDirectoryBytes = 16u << 20;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagMultiExtent = 0x80;

struct Root {
  uint32_t extent = 0;
  uint32_t bytes = 0;
  bool found = false;
};

// The root directories of the primary and the Joliet volume.
void FindRoots(const qz::platform::RandomAccessFile& file, uint64_t size, Root* primary, Root* joliet) {
  std::array<uint8_t, kSectorBytes> sector;
  for (int i = 0; i < kMaxDescriptors; ++i) {
    if (!ReadExactAt(file, size, (kFirstDescriptor + i) * kSectorBytes, sector.data(), sector.size())) return;
    // Type 255 ends the descriptor list. A sector without the identifier ends it too, and roots
    // found before that stay set.
    if (std::memcmp(sector.data() + 1, "CD001", 5) != 0 || sector[0] == 255) return;
    const uint8_t* root = sector.data() + 156;
    const bool isJoliet = sector[0] == 2 && sector[88] == '%' && sector[89] == '/' &&
                          (sector[90] == '@' || sector[90] == 'C' || sector[90] == 'E');
    Root* target = sector[0] == 1 ? primary : isJoliet ? joliet : nullptr;
    // The first descriptor of each kind wins. The record holds its numbers in both byte orders,
    // the little-endian copy first.
    if (target != nullptr && !target->found) *target = {Le32(root + 2), Le32(root + 10), true};
  }
}

struct Directory {
  uint32_t extent;
  uint32_t bytes;
  std::string path;
  size_t depth;
};

// Every file of the tree under `root`, `visit(path, extent, bytes)`;
// directories are read once each, to a bounded depth and count.
template <class Visit>
void WalkTree(const qz::platform::RandomAccessFile& file, uint64_t size, const Root& root, bool joliet,
              Visit visit) {
  std::vector<Directory> pending{{root.extent, root.bytes, "", 0}};
  std::set<uint32_t> seen;
  std::vector<uint8_t> bytes;
  size_t records = 0;
  while (!pending.empty() && records < kMaxMembers) {
    const Directory dir = std::move(pending.back());
    pending.pop_back();
    // The size comes from the image, so it is checked before the buffer grows to it. The extent
    // set stops a directory that points back to an ancestor from looping.
    if (dir.bytes > kMaxDirectoryBytes || !seen.insert(dir.extent).second) continue;
    bytes.resize(dir.bytes);
    if (!ReadExactAt(file, size, dir.extent * kSectorBytes, bytes.data(), bytes.size())) continue;
    for (size_t at = 0; at < bytes.size() && records < kMaxMembers;) {
      const uint8_t length = bytes[at];
      if (length == 0) {  // the rest of the sector is unused
        // Records do not cross sectors: a zero at 100 moves on to 2048, one at 2048 to 4096.
        at = (at / kSectorBytes + 1) * kSectorBytes;
        continue;
      }
      // 33 fixed bytes and at least one of name. A bad record ends this directory only; pending
      // ones are still read.
      if (length < 34 || at + length > bytes.size() || 33u + bytes[at + 32] > length) break;
      const uint8_t* record = bytes.data() + at;
      at += length;
      ++records;
      const uint8_t nameBytes = record[32];
      if (nameBytes == 1 && record[33] <= 1) continue;  // the directory itself, its parent
      std::string name(reinterpret_cast<const char*>(record + 33), nameBytes);
      // Cuts the version: "A.TXT;1" becomes "A.TXT". Joliet names stay raw two-byte text, which
      // their visitor ignores.
      if (!joliet) name = name.substr(0, name.find(';'));
      const std::string path = dir.path.empty() ? name : dir.path + "/" + name;
      const uint32_t extent = Le32(record + 2);
      const uint32_t dataBytes = Le32(record + 10);
      if (record[25] & kFlagDirectory) {
        if (dir.depth + 1 < kMaxDepth) pending.push_back({extent, dataBytes, path, dir.depth + 1});
      } else if (!(record[25] & kFlagMultiExtent)) {
        visit(path, extent, dataBytes);
      }
    }
  }
}

}  // namespace

std::vector<IsoFile> FilesOnlyInPrimaryTree(const qz::platform::RandomAccessFile& file, uint64_t size) {
  Root primary, joliet;
  FindRoots(file, size, &primary, &joliet);
  if (!primary.found || !joliet.found) return {};
  // Matched by extent because the two trees can name the same file differently.
  std::set<uint32_t> inJoliet;
  WalkTree(file, size, joliet, true,
           [&](const std::string&, uint32_t extent, uint32_t) { inJoliet.insert(extent); });
  std::vector<IsoFile> only;
  WalkTree(file, size, primary, false, [&](const std::string& path, uint32_t extent, uint32_t bytes) {
    if (!inJoliet.contains(extent)) only.push_back({path, extent * kSectorBytes, bytes});
  });
  return only;
}

}  // namespace qzpack
