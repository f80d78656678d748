/*
 * Reads a zip through libarchive with callbacks over a PackageInput, and walks its members once to
 * collect their keys and the XML parts asked for. The three callbacks share in->position, the one
 * record of where the next read starts. A reader from OpenPackage is advanced with
 * NextPackageMember before a member's data can be read. ListPackage runs that whole sequence.
 */
#include "checks/package_zip.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "checks/opc_parts.h"
#include "unpack/archive_member.h"

namespace qze {
namespace {

// A package with more members is not judged.
constexpr size_t kMaxMembers = 100000;
// All relationships parts that a listing keeps in memory together.
constexpr uint64_t kRelationshipsLimit = 1 << 24;

// Returning 0 bytes tells libarchive that the source has ended. A failed read leaves its system
// error in in->error, so it can be told from a malformed zip.
la_ssize_t ReadBlock(archive*, void* data, const void** block) {
  auto* in = static_cast<PackageInput*>(data);
  size_t got = 0;
  if (int err = in->source->ReadAt(in->position, in->block, &got)) {
    in->error = err;
    return ARCHIVE_FATAL;
  }
  in->position += got;
  *block = in->block.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t SeekTo(archive*, void* data, la_int64_t offset, int whence) {
  auto* in = static_cast<PackageInput*>(data);
  const la_int64_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<la_int64_t>(in->position)
                                               : static_cast<la_int64_t>(in->source->size());
  // Refuses a target before the first byte: with base 100, offset -100 gives position 0 and -101
  // fails.
  if (offset < -base) return ARCHIVE_FATAL;
  in->position = static_cast<uint64_t>(base + offset);
  return static_cast<la_int64_t>(in->position);
}

la_int64_t SkipAhead(archive*, void* data, la_int64_t request) {
  auto* in = static_cast<PackageInput*>(data);
  // The position may lie past the end after a seek; the test keeps the unsigned subtraction from
  // wrapping.
  const uint64_t left = in->source->size() > in->position ? in->source->size() - in->position : 0;
  const uint64_t n = request > 0 ? std::min<uint64_t>(static_cast<uint64_t>(request), left) : 0;
  in->position += n;
  return static_cast<la_int64_t>(n);
}

}  // namespace

PackageReader OpenPackage(PackageInput* in) {
  // Lets the same PackageInput be opened again for another pass.
  in->position = 0;
  PackageReader a(archive_read_new());
  if (!a || archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK ||
      archive_read_set_read_callback(a.get(), ReadBlock) != ARCHIVE_OK ||
      archive_read_set_seek_callback(a.get(), SeekTo) != ARCHIVE_OK ||
      archive_read_set_skip_callback(a.get(), SkipAhead) != ARCHIVE_OK ||
      archive_read_set_callback_data(a.get(), in) != ARCHIVE_OK || archive_read_open1(a.get()) != ARCHIVE_OK) {
    return nullptr;
  }
  return a;
}

bool NextPackageMember(archive* a, archive_entry** entry, bool* failed) {
  // A warning still delivers a member, so the walk goes on; the end sets *failed to false.
  const int rc = archive_read_next_header(a, entry);
  *failed = rc != ARCHIVE_EOF && rc != ARCHIVE_OK && rc != ARCHIVE_WARN;
  return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

std::string PartKeyOf(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return PartKey(name ? name : "");
}

std::string PartText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Adds to *out without clearing it, and may leave it partly filled when it returns false.
bool ListPackage(PackageInput* in, bool keep_rels, PackageListing* out) {
  PackageReader a = OpenPackage(in);
  if (!a) return false;
  archive_entry* entry = nullptr;
  bool failed = false;
  std::vector<uint8_t> data;
  uint64_t rels_bytes = 0;
  while (NextPackageMember(a.get(), &entry, &failed)) {
    if (out->members.size() >= kMaxMembers) return false;
    const std::string key = PartKeyOf(entry);
    out->members.push_back(key);
    const bool rels = keep_rels && key.ends_with(".rels");
    if (key != kContentTypesKey && !rels) continue;
    if (ReadArchiveMember(a.get(), kXmlPartLimit, kPackageReadBlock, &data) != MemberRead::kRead) return false;
    if (key == kContentTypesKey) {
      out->hasContentTypes = true;
      out->contentTypes = PartText(data);
    } else {
      rels_bytes += data.size();
      // The sum may reach exactly 16777216 bytes; one more fails the listing.
      if (rels_bytes > kRelationshipsLimit) return false;
      out->rels[key] = PartText(data);
    }
  }
  // The loop also ends on a broken zip, so the members gathered count only if the walk reached its
  // end.
  return !failed;
}

}  // namespace qze
