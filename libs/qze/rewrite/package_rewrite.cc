#include "rewrite/package_rewrite.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checks/opc_parts.h"
#include "checks/package_zip.h"
#include "unpack/archive_member.h"

namespace qze {
namespace {

// What a package may unpack to when it is written anew: more is taken for
// a zip bomb, whose macros are not removed.
constexpr uint64_t kRewriteLimit = uint64_t{1} << 30;

// Closes before it frees: libarchive frees a writer that a failure left in
// its fatal state without closing its output stage, whose memory then
// leaks. Closing writes the rest of the zip into the output, which a failed
// rewrite throws away.
struct WriterDelete {
  void operator()(archive* a) const {
    archive_write_close(a);
    archive_write_free(a);
  }
};

struct Output {
  qz::platform::File* file;
  int error = 0;
};

la_ssize_t WriteBlock(archive*, void* data, const void* bytes, size_t size) {
  auto* out = static_cast<Output*>(data);
  if (int err = out->file->Write(bytes, size)) {
    out->error = err;
    return -1;
  }
  return static_cast<la_ssize_t>(size);
}

// The failure of a read step: the system error when the file could not be
// read, else the zip itself could not be unpacked.
RewriteFailure ReadFailure(const PackageInput& in) {
  if (in.error) return {kStatusReadError, static_cast<uint16_t>(in.error)};
  return {kStatusNotRepairable, 0};
}

}  // namespace

RewriteFailure WritePackageWithoutMacros(const ByteSource& source, qz::platform::File* out) {
  PackageInput in{&source};
  PackageListing listing;
  if (!ListPackage(&in, true, &listing) || !listing.hasContentTypes) return ReadFailure(in);
  const std::vector<std::string> projects = VbaProjectParts(listing.members, listing.contentTypes);
  if (projects.empty()) return {kStatusNotRepairable, 0};
  const std::set<std::string> removed = PartsToRemove(projects, listing.members, listing.rels);

  PackageReader a = OpenPackage(&in);
  if (!a) return ReadFailure(in);
  // Declared before the writer: freeing a writer that was not closed
  // (a rewrite that failed part way) still writes into its output, which
  // must outlive it.
  Output output{out};
  std::unique_ptr<archive, WriterDelete> w(archive_write_new());
  // No blocking: the zip ends where its directory ends.
  if (!w || archive_write_set_format_zip(w.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(w.get(), 0) != ARCHIVE_OK ||
      archive_write_open2(w.get(), &output, nullptr, WriteBlock, nullptr, nullptr) != ARCHIVE_OK) {
    return {kStatusTempWrite, 0};
  }
  // The new file could not be written, or libarchive would not write what
  // the original holds (a member whose sizes contradict each other).
  const auto write_failure = [&]() -> RewriteFailure {
    if (output.error) return {kStatusTempWrite, static_cast<uint16_t>(output.error)};
    return {kStatusNotRepairable, 0};
  };
  archive_entry* entry = nullptr;
  bool failed = false;
  std::vector<uint8_t> data;
  uint64_t unpacked = 0;
  while (NextPackageMember(a.get(), &entry, &failed)) {
    // libarchive reads a member whose name it cannot convert without a
    // name, and its zip writer would dereference the missing name.
    if (!archive_entry_pathname(entry)) return {kStatusNotRepairable, 0};
    const std::string key = PartKeyOf(entry);
    if (removed.count(key)) continue;
    std::string edited;
    const bool is_xml = key == kContentTypesKey || key.ends_with(".rels");
    if (is_xml) {
      if (ReadArchiveMember(a.get(), kXmlPartLimit, kPackageReadBlock, &data) != MemberRead::kRead)
        return ReadFailure(in);
      edited = key == kContentTypesKey ? WithoutContentTypes(PartText(data), removed)
                                       : WithoutRelationships(PartText(data), key, removed);
      archive_entry_set_size(entry, static_cast<la_int64_t>(edited.size()));
    }
    if (archive_write_header(w.get(), entry) != ARCHIVE_OK) return write_failure();
    if (is_xml) {
      if (archive_write_data(w.get(), edited.data(), edited.size()) != static_cast<la_ssize_t>(edited.size())) {
        return write_failure();
      }
    } else {
      std::vector<uint8_t> block(kPackageReadBlock);
      for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), block.data(), block.size());
        if (n < 0) return ReadFailure(in);
        if (n == 0) break;
        unpacked += static_cast<uint64_t>(n);
        if (unpacked > kRewriteLimit) return {kStatusNotRepairable, 0};
        if (archive_write_data(w.get(), block.data(), static_cast<size_t>(n)) != n) return write_failure();
      }
    }
    if (archive_write_finish_entry(w.get()) != ARCHIVE_OK) return write_failure();
  }
  if (failed) return ReadFailure(in);
  if (archive_write_close(w.get()) != ARCHIVE_OK) return write_failure();
  return {};
}

}  // namespace qze
