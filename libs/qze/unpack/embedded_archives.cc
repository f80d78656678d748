#include "unpack/embedded_archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "unpack/archive_member.h"

namespace qze {
namespace {

constexpr std::string_view kLocalHeader("PK\3\4", 4);
constexpr std::string_view kDirectoryEnd("PK\5\6", 4);
constexpr size_t kReadBlock = 64 * 1024;

struct ReaderDelete {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDelete>;

size_t Find(std::span<const uint8_t> bytes, std::string_view what, size_t from) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find(what, from);
}

struct ZipRead {
  bool ended = false;  // the receiver ended the reading
  int members = 0;     // handed over
};

// The members of the zip whose first local header starts `zip`, read front
// to back as a stream: the image holds no more than this zip's bytes.
ZipRead ReadZip(std::span<const uint8_t> zip, int members_left, uint64_t* budget, const MemberReceiver& receive) {
  ZipRead result;
  Reader a(archive_read_new());
  if (!a || archive_read_support_format_zip_streamable(a.get()) != ARCHIVE_OK ||
      archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    return result;
  }
  std::vector<uint8_t> data;
  archive_entry* entry = nullptr;
  while (result.members < members_left) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    // A member that cannot be read, or is beyond the budget, ends this
    // zip: skipping the rest of it may mean inflating it whole (a member
    // without its sizes). The budget spent, no further zip is read.
    const MemberRead read = ReadArchiveMember(a.get(), *budget, kReadBlock, &data);
    if (read == MemberRead::kTooLarge) *budget = 0;
    if (read != MemberRead::kRead) break;
    *budget -= data.size();
    ++result.members;
    if (receive(data)) {
      result.ended = true;
      break;
    }
  }
  return result;
}

}  // namespace

bool ReadEmbeddedZipMembers(std::span<const uint8_t> bytes, uint64_t budget, const MemberReceiver& receive) {
  int members_left = kMaxEmbeddedMembers;
  size_t at = Find(bytes, kLocalHeader, 0);
  for (int zips = 0; zips < kMaxEmbeddedArchives && at != std::string_view::npos && members_left > 0 && budget > 0;
       ++zips) {
    const ZipRead read = ReadZip(bytes.subspan(at), members_left, &budget, receive);
    if (read.ended) return true;
    members_left -= read.members;
    // A zip read goes up to its directory, whose end record closes it; the
    // next zip starts behind that. One that could not be read is passed.
    size_t next = at + 1;
    if (read.members > 0) {
      const size_t end = Find(bytes, kDirectoryEnd, at);
      if (end == std::string_view::npos) break;
      next = end + kDirectoryEnd.size();
    }
    at = Find(bytes, kLocalHeader, next);
  }
  return false;
}

}  // namespace qze
