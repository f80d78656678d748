#include "ooxml_package.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "archive_member.h"
#include "opc_parts.h"

namespace qze {
namespace {

// Small reads: libarchive reads a block after each seek to a member.
constexpr size_t kReadBlock = 1 << 14;
constexpr std::string_view kContentTypesName = "[Content_Types].xml";
// XML parts that are read whole (the content types and relationships
// parts): real ones are a few kilobytes.
constexpr uint64_t kXmlPartLimit = 1 << 22;
// A package with more members is not judged.
constexpr size_t kMaxMembers = 100000;
// All relationships parts that a removal keeps in memory together.
constexpr uint64_t kRelationshipsLimit = 1 << 24;
// What a package may unpack to when it is written anew: more is taken for
// a zip bomb, whose macros are not removed.
constexpr uint64_t kRewriteLimit = uint64_t{1} << 30;

// libarchive reads the source through these callbacks, seeking as the zip
// format needs (the central directory at the end first).
struct Input {
  const ByteSource* source;
  uint64_t position = 0;
  int error = 0;  // the system error of a failed read
  std::vector<uint8_t> block = std::vector<uint8_t>(kReadBlock);
};

la_ssize_t ReadBlock(archive*, void* data, const void** block) {
  auto* in = static_cast<Input*>(data);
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
  auto* in = static_cast<Input*>(data);
  const la_int64_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<la_int64_t>(in->position)
                                               : static_cast<la_int64_t>(in->source->size());
  if (offset < -base) return ARCHIVE_FATAL;
  in->position = static_cast<uint64_t>(base + offset);
  return static_cast<la_int64_t>(in->position);
}

la_int64_t SkipAhead(archive*, void* data, la_int64_t request) {
  auto* in = static_cast<Input*>(data);
  const uint64_t left = in->source->size() > in->position ? in->source->size() - in->position : 0;
  const uint64_t n = request > 0 ? std::min<uint64_t>(static_cast<uint64_t>(request), left) : 0;
  in->position += n;
  return static_cast<la_int64_t>(n);
}

struct ReaderDelete {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDelete>;

// A reader of the zip in `in`, positioned before its first member; null
// when libarchive cannot open it as a zip.
Reader OpenZip(Input* in) {
  in->position = 0;
  Reader a(archive_read_new());
  if (!a || archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK ||
      archive_read_set_read_callback(a.get(), ReadBlock) != ARCHIVE_OK ||
      archive_read_set_seek_callback(a.get(), SeekTo) != ARCHIVE_OK ||
      archive_read_set_skip_callback(a.get(), SkipAhead) != ARCHIVE_OK ||
      archive_read_set_callback_data(a.get(), in) != ARCHIVE_OK || archive_read_open1(a.get()) != ARCHIVE_OK) {
    return nullptr;
  }
  return a;
}

// The next member; false at the end or when the zip cannot be read further
// (*failed tells which).
bool NextMember(archive* a, archive_entry** entry, bool* failed) {
  const int rc = archive_read_next_header(a, entry);
  *failed = rc != ARCHIVE_EOF && rc != ARCHIVE_OK && rc != ARCHIVE_WARN;
  return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

std::string KeyOf(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return PartKey(name ? name : "");
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What one pass over a package's members tells: the members, the content
// types part, and (when kept) the relationships parts.
struct Listing {
  std::vector<std::string> members;
  bool has_content_types = false;
  std::string content_types;
  std::map<std::string, std::string> rels;
};

bool ListPackage(Input* in, bool keep_rels, Listing* out) {
  Reader a = OpenZip(in);
  if (!a) return false;
  archive_entry* entry = nullptr;
  bool failed = false;
  std::vector<uint8_t> data;
  uint64_t rels_bytes = 0;
  while (NextMember(a.get(), &entry, &failed)) {
    if (out->members.size() >= kMaxMembers) return false;
    const std::string key = KeyOf(entry);
    out->members.push_back(key);
    const bool rels = keep_rels && key.ends_with(".rels");
    if (key != kContentTypesKey && !rels) continue;
    if (ReadArchiveMember(a.get(), kXmlPartLimit, kReadBlock, &data) != MemberRead::kRead) return false;
    if (key == kContentTypesKey) {
      out->has_content_types = true;
      out->content_types = AsText(data);
    } else {
      rels_bytes += data.size();
      if (rels_bytes > kRelationshipsLimit) return false;
      out->rels[key] = AsText(data);
    }
  }
  return !failed;
}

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
RewriteFailure ReadFailure(const Input& in) {
  if (in.error) return {kStatusReadError, static_cast<uint16_t>(in.error)};
  return {kStatusNotRepairable, 0};
}

}  // namespace

bool IsZipFile(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

bool NamesContentTypes(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find(kContentTypesName) != std::string_view::npos;
}

bool ReadPackageMacros(const ByteSource& source, bool read_projects, uint64_t limit, PackageMacros* out) {
  *out = PackageMacros{};
  Input in{&source};
  Listing listing;
  if (!ListPackage(&in, false, &listing)) return false;
  if (!listing.has_content_types) return true;
  const std::vector<std::string> projects = VbaProjectParts(listing.members, listing.content_types);
  out->vba = !projects.empty();
  if (!out->vba || !read_projects) return true;
  const std::set<std::string> wanted(projects.begin(), projects.end());
  Reader a = OpenZip(&in);
  if (!a) return false;
  archive_entry* entry = nullptr;
  bool failed = false;
  std::vector<uint8_t> data;
  uint64_t left = limit;
  while (NextMember(a.get(), &entry, &failed)) {
    if (wanted.count(KeyOf(entry)) && ReadArchiveMember(a.get(), left, kReadBlock, &data) == MemberRead::kRead) {
      left -= data.size();
      out->projects.push_back(std::move(data));
    }
  }
  return true;
}

RewriteFailure WritePackageWithoutMacros(const ByteSource& source, qz::platform::File* out) {
  Input in{&source};
  Listing listing;
  if (!ListPackage(&in, true, &listing) || !listing.has_content_types) return ReadFailure(in);
  const std::vector<std::string> projects = VbaProjectParts(listing.members, listing.content_types);
  if (projects.empty()) return {kStatusNotRepairable, 0};
  const std::set<std::string> removed = PartsToRemove(projects, listing.members, listing.rels);

  Reader a = OpenZip(&in);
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
  while (NextMember(a.get(), &entry, &failed)) {
    // libarchive reads a member whose name it cannot convert without a
    // name, and its zip writer would dereference the missing name.
    if (!archive_entry_pathname(entry)) return {kStatusNotRepairable, 0};
    const std::string key = KeyOf(entry);
    if (removed.count(key)) continue;
    std::string edited;
    const bool is_xml = key == kContentTypesKey || key.ends_with(".rels");
    if (is_xml) {
      if (ReadArchiveMember(a.get(), kXmlPartLimit, kReadBlock, &data) != MemberRead::kRead) return ReadFailure(in);
      edited = key == kContentTypesKey ? WithoutContentTypes(AsText(data), removed)
                                       : WithoutRelationships(AsText(data), key, removed);
      archive_entry_set_size(entry, static_cast<la_int64_t>(edited.size()));
    }
    if (archive_write_header(w.get(), entry) != ARCHIVE_OK) return write_failure();
    if (is_xml) {
      if (archive_write_data(w.get(), edited.data(), edited.size()) != static_cast<la_ssize_t>(edited.size())) {
        return write_failure();
      }
    } else {
      std::vector<uint8_t> block(kReadBlock);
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
