#include "format/checked_files.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "format/definition_format.h"
#include "platform/private_cache.h"

namespace qze {
namespace {

// The cache file: its magic, then records of the seven stamp fields (64 bits
// each) and the header, the newest last. A few sets are kept: the shipped
// one, a published collection, a test set or two.
constexpr std::string_view kCacheName = "checked-definitions";
constexpr std::string_view kMagic = "QZVDFCK2";
constexpr size_t kRecordSize = 7 * 8 + vdf::kHeaderSize;
constexpr size_t kMaxRecords = 16;

std::string Record(const qz::platform::FileStamp& stamp, std::span<const uint8_t> header) {
  std::string record;
  const qz::platform::FileIdentity& id = stamp.identity;
  for (uint64_t v : {id.device, id.inode, id.size, static_cast<uint64_t>(id.mtimeSeconds),
                     static_cast<uint64_t>(id.mtimeNanoseconds), static_cast<uint64_t>(stamp.changedSeconds),
                     static_cast<uint64_t>(stamp.changedNanoseconds)}) {
    for (int i = 0; i < 8; ++i) record.push_back(static_cast<char>(v >> (8 * i)));
  }
  record.append(reinterpret_cast<const char*>(header.data()), header.size());
  return record;
}

// The records of the cache file; none when it is missing or not ours.
std::string Records() {
  std::string content;
  if (qz::platform::ReadPrivateCacheFile(kCacheName, &content) != 0) return {};
  if (!content.starts_with(kMagic) || (content.size() - kMagic.size()) % kRecordSize != 0) return {};
  return content.substr(kMagic.size());
}

// The system stamps changes with a clock of a few milliseconds' grain, so a
// file written again within that grain after it was checked could keep its
// stamp. Only a file left unchanged for longer than this is remembered;
// any later write stamps it with a later time.
constexpr std::chrono::nanoseconds kSettled = std::chrono::seconds(1);

bool Settled(const qz::platform::FileStamp& stamp) {
  using std::chrono::nanoseconds, std::chrono::seconds;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto changed = seconds(stamp.changedSeconds) + nanoseconds(stamp.changedNanoseconds);
  const auto modified = seconds(stamp.identity.mtimeSeconds) + nanoseconds(stamp.identity.mtimeNanoseconds);
  return changed + kSettled < now && modified + kSettled < now;
}

}  // namespace

bool WasChecked(const qz::platform::FileStamp& stamp, std::span<const uint8_t> header) {
  if (header.size() != vdf::kHeaderSize) return false;
  const std::string wanted = Record(stamp, header);
  const std::string records = Records();
  for (size_t at = 0; at < records.size(); at += kRecordSize) {
    if (records.compare(at, kRecordSize, wanted) == 0) return true;
  }
  return false;
}

void RememberChecked(const qz::platform::FileStamp& stamp, std::span<const uint8_t> header) {
  if (header.size() != vdf::kHeaderSize || !Settled(stamp)) return;
  const std::string added = Record(stamp, header);
  const std::string records = Records();
  // The file's older records go: it is one file, whatever it held before.
  std::string kept;
  for (size_t at = 0; at < records.size(); at += kRecordSize) {
    if (records.compare(at, 16, added, 0, 16) != 0) kept.append(records, at, kRecordSize);
  }
  if (kept.size() >= kMaxRecords * kRecordSize) kept.erase(0, kept.size() - (kMaxRecords - 1) * kRecordSize);
  qz::platform::WritePrivateCacheFile(kCacheName, std::string(kMagic) + kept + added);
}

}  // namespace qze
