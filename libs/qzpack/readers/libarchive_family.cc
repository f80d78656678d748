// The formats read through libarchive: archives, and compressed files as
// archives of one member through its raw format.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "platform/text_locale.h"
#include "qzpack/archive_records.h"
#include "readers/compressed_name.h"
#include "readers/extraction_limits.h"
#include "readers/iso_trees.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"
#include "readers/seven_zip_header.h"
#include "readers/zip_series.h"

namespace qzpack {
namespace {

struct LaState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;      // of the part of the file read (a zip of a series)
  uint64_t base = 0;      // where that part starts in the file
  uint64_t position = 0;  // in that part
  // A split zip: its parts one after another, read as one stream (its
  // directory's offsets count within each part).
  std::vector<std::unique_ptr<qz::platform::RandomAccessFile>> parts;
  std::vector<uint64_t> partEnds;
  std::vector<ByteRange> zips;  // several zips one after another: each read in turn
  size_t zipAt = 0;
  bool primaryOnlyRead = false;      // an image's walk is past libarchive's tree
  std::vector<IsoFile> primaryOnly;  // the files it did not list
  size_t primaryOnlyAt = 0;
  const IsoFile* currentIso = nullptr;  // the current member is one of them
  uint64_t delivered = 0;               // bytes handed to libarchive
  std::unique_ptr<uint8_t[]> block{new uint8_t[kReadBlockBytes]};
  archive* reader = nullptr;
  archive_entry* entry = nullptr;  // the current header, owned by the reader
  bool firstPending = false;       // the header read while opening, not yet delivered
  bool damaged = false;            // a member's data failed to read: no next header
  bool resume = false;             // a member failed: go on in a fresh reader after it
  uint32_t headersRead = 0;        // headers the current reader has read
  uint32_t resumptions = 0;
  std::wstring path;
  FormatSet formats = 0;
  FormatId format = kFormatZip;
  std::string fileName;    // last component of the path, as bytes
  std::string storedName;  // a compressed file's stored original name
  std::string error;
  // A cabinet whose member failed: libmspack reads the members after it.
  bool cabinetHandover = false;
  void* mspack = nullptr;

  ~LaState() {
    if (reader != nullptr) archive_read_free(reader);
    if (mspack != nullptr) kMspackFamily.close(mspack);
  }
};

la_ssize_t ReadBlock(archive* reader, void* data, const void** buffer) {
  auto* s = static_cast<LaState*>(data);
  size_t got = 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlockBytes, s->size - s->position));
  const qz::platform::RandomAccessFile* file = &s->file;
  uint64_t at = s->base + s->position;
  if (!s->parts.empty()) {
    const size_t part = std::upper_bound(s->partEnds.begin(), s->partEnds.end(), at) - s->partEnds.begin();
    if (part == s->parts.size()) return 0;
    const uint64_t partStart = part == 0 ? 0 : s->partEnds[part - 1];
    want = static_cast<size_t>(std::min<uint64_t>(want, s->partEnds[part] - at));
    file = s->parts[part].get();
    at -= partStart;
  }
  if (int err = file->ReadAt(at, s->block.get(), want, &got)) {
    archive_set_error(reader, EIO, "read error %d", err);
    return -1;
  }
  s->position += got;
  s->delivered += got;
  *buffer = s->block.get();
  return static_cast<la_ssize_t>(got);
}

la_int64_t SeekTo(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<LaState*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(s->position);
  if (whence == SEEK_END) base = static_cast<int64_t>(s->size);
  int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  if (static_cast<uint64_t>(target) > s->size) target = static_cast<int64_t>(s->size);
  s->position = static_cast<uint64_t>(target);
  return target;
}

la_int64_t SkipAhead(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<LaState*>(data);
  if (request <= 0) return 0;
  const uint64_t room = s->size - s->position;
  const uint64_t skip = static_cast<uint64_t>(request) < room ? static_cast<uint64_t>(request) : room;
  s->position += skip;
  return static_cast<la_int64_t>(skip);
}

// What each format of a use list switches on in the reader.
struct LaFormat {
  FormatId id;
  int (*format)(archive*);
  int (*filter)(archive*);
};
int EnableRar(archive* a) {
  archive_read_support_format_rar(a);
  return archive_read_support_format_rar5(a);
}
constexpr LaFormat kLaFormats[] = {
    {kFormatZip, archive_read_support_format_zip, nullptr},
    {kFormat7z, archive_read_support_format_7zip, nullptr},
    {kFormatRar, EnableRar, nullptr},
    {kFormatCab, archive_read_support_format_cab, nullptr},
    {kFormatTar, archive_read_support_format_tar, nullptr},
    {kFormatCpio, archive_read_support_format_cpio, nullptr},
    {kFormatIso9660, archive_read_support_format_iso9660, nullptr},
    {kFormatAr, archive_read_support_format_ar, nullptr},
    {kFormatXar, archive_read_support_format_xar, nullptr},
    {kFormatLha, archive_read_support_format_lha, nullptr},
    {kFormatWarc, archive_read_support_format_warc, nullptr},
    {kFormatRpm, archive_read_support_format_cpio, archive_read_support_filter_rpm},
    {kFormatGzip, nullptr, archive_read_support_filter_gzip},
    {kFormatBzip2, nullptr, archive_read_support_filter_bzip2},
    {kFormatXz, nullptr, archive_read_support_filter_xz},
    {kFormatLzma, nullptr, archive_read_support_filter_lzma},
    {kFormatLzip, nullptr, archive_read_support_filter_lzip},
    {kFormatZstd, nullptr, archive_read_support_filter_zstd},
    {kFormatLz4, nullptr, archive_read_support_filter_lz4},
    {kFormatCompress, nullptr, archive_read_support_filter_compress},
    {kFormatUu, nullptr, archive_read_support_filter_uu},
};

// Switches on the formats of the set (with `rawOnly` only the filters and the
// raw format); false when none of them is libarchive's.
bool EnableFormats(archive* a, FormatSet formats, bool rawOnly) {
  bool any = false;
  bool anyFilter = false;
  for (const LaFormat& f : kLaFormats) {
    if (!HasFormat(formats, f.id)) continue;
    any = true;
    if (f.format != nullptr && !rawOnly) f.format(a);
    if (f.filter != nullptr) {
      f.filter(a);
      anyFilter = true;
    }
  }
  // A compressed file that holds no archive is read as one raw member.
  if (anyFilter) archive_read_support_format_raw(a);
  return any;
}

FormatId FilterFormat(int filter) {
  switch (filter) {
    case ARCHIVE_FILTER_GZIP: return kFormatGzip;
    case ARCHIVE_FILTER_BZIP2: return kFormatBzip2;
    case ARCHIVE_FILTER_XZ: return kFormatXz;
    case ARCHIVE_FILTER_LZMA: return kFormatLzma;
    case ARCHIVE_FILTER_LZIP: return kFormatLzip;
    case ARCHIVE_FILTER_ZSTD: return kFormatZstd;
    case ARCHIVE_FILTER_LZ4: return kFormatLz4;
    case ARCHIVE_FILTER_COMPRESS: return kFormatCompress;
    case ARCHIVE_FILTER_UU: return kFormatUu;
    case ARCHIVE_FILTER_RPM: return kFormatRpm;
    default: return kFormatCount;
  }
}

// The outermost decompression filter: the one nearest the file (the last
// filter of the chain is the file itself).
int OutermostFilter(archive* a) {
  const int count = archive_filter_count(a);
  return count > 1 ? archive_filter_code(a, count - 2) : ARCHIVE_FILTER_NONE;
}

bool HasFilter(archive* a) { return archive_filter_code(a, 0) != ARCHIVE_FILTER_NONE; }

FormatId OpenedFormat(archive* a) {
  for (int i = 0; i < archive_filter_count(a); ++i) {
    if (archive_filter_code(a, i) == ARCHIVE_FILTER_RPM) return kFormatRpm;
  }
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP: return kFormatZip;
    case ARCHIVE_FORMAT_7ZIP: return kFormat7z;
    case ARCHIVE_FORMAT_RAR: return kFormatRar;
    case ARCHIVE_FORMAT_RAR_V5: return kFormatRar;
    case ARCHIVE_FORMAT_CAB: return kFormatCab;
    case ARCHIVE_FORMAT_TAR: return kFormatTar;
    case ARCHIVE_FORMAT_CPIO: return kFormatCpio;
    case ARCHIVE_FORMAT_ISO9660: return kFormatIso9660;
    case ARCHIVE_FORMAT_AR: return kFormatAr;
    case ARCHIVE_FORMAT_XAR: return kFormatXar;
    case ARCHIVE_FORMAT_LHA: return kFormatLha;
    case ARCHIVE_FORMAT_WARC: return kFormatWarc;
    case ARCHIVE_FORMAT_RAW: return FilterFormat(OutermostFilter(a));
    default: return kFormatCount;
  }
}

std::string LastComponent(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  return qz::platform::EncodeName(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

std::string ReadStoredName(LaState* s) {
  std::string header(2048, '\0');
  size_t got = 0;
  if (s->file.ReadAt(0, header.data(), header.size(), &got) != 0) return "";
  header.resize(got);
  return GzipStoredName(header);
}

// A new libarchive reader on the state's file, from its start.
bool StartReader(LaState* s, FormatSet formats, bool rawOnly) {
  if (s->reader != nullptr) archive_read_free(s->reader);
  s->position = 0;
  s->reader = archive_read_new();
  if (s->reader == nullptr || !EnableFormats(s->reader, formats, rawOnly)) return false;
  archive_read_set_read_callback(s->reader, ReadBlock);
  if (s->parts.empty()) archive_read_set_seek_callback(s->reader, SeekTo);
  archive_read_set_skip_callback(s->reader, SkipAhead);
  archive_read_set_callback_data(s->reader, s);
  return archive_read_open1(s->reader) == ARCHIVE_OK;
}

// Reads the next header: 1, 0 at the end, -1 when the archive cannot be read
// on (s->error says why).
int ReadHeader(LaState* s) {
  const int rc = archive_read_next_header(s->reader, &s->entry);
  if (rc == ARCHIVE_EOF) {
    s->entry = nullptr;
    return 0;
  }
  if (rc == ARCHIVE_FATAL) {
    s->error = archive_error_string(s->reader) ? archive_error_string(s->reader) : "damaged archive";
    s->entry = nullptr;
    return -1;
  }
  ++s->headersRead;
  return 1;
}

// Reads the zip of the series at s->zipAt from its first header: 1, 0 when
// it has none, -1 when it cannot be read.
int OpenZipOfSeries(LaState* s) {
  const ByteRange& zip = s->zips[s->zipAt];
  s->base = zip.begin;
  s->size = zip.end - zip.begin;
  s->headersRead = 0;
  if (!StartReader(s, s->formats, false)) {
    s->error = "damaged zip";
    return -1;
  }
  const int rc = ReadHeader(s);
  if (rc > 0 && OpenedFormat(s->reader) != kFormatZip) {
    s->error = "damaged zip";
    return -1;
  }
  return rc;
}

// After the last member of a zip of a series, the first of the next zip
// that has members: 1, 0 at the end of the series.
int NextZipOfSeries(LaState* s) {
  while (++s->zipAt < s->zips.size()) {
    if (const int rc = OpenZipOfSeries(s); rc != 0) return rc;
  }
  return 0;
}

// A file of several zips is read zip by zip from the first; one whose
// first zip does not read is read as before, as the zip that ends it.
bool StartSeries(LaState* s) {
  const uint64_t whole = s->size;
  s->zips = ZipSeries(s->file, whole);
  if (s->zips.empty()) return true;
  s->zipAt = 0;
  if (OpenZipOfSeries(s) > 0) return true;
  s->zips.clear();
  s->base = 0;
  s->size = whole;
  s->headersRead = 0;
  return StartReader(s, s->formats, false) && ReadHeader(s) > 0;
}

// The parts of a split zip whose last part is the file, when they are all
// beside it; one that cannot be read leaves the file read alone.
void OpenSplitParts(LaState* s, const std::wstring& path) {
  const std::vector<std::wstring> parts = SplitZipParts(path, s->file, s->size);
  uint64_t total = 0;
  for (const std::wstring& name : parts) {
    auto part = std::make_unique<qz::platform::RandomAccessFile>();
    uint64_t bytes = 0;
    if (part->Open(name) != 0 || part->GetSize(&bytes) != 0) {
      s->parts.clear();
      s->partEnds.clear();
      return;
    }
    total += bytes;
    s->parts.push_back(std::move(part));
    s->partEnds.push_back(total);
  }
  if (!parts.empty()) s->size = total;
}

// An archive whose format was recognised by its own structure (an LHA
// header, a 7-Zip signature) but whose first header fails (a header level
// not read, headers that are encrypted) is no other file: it is opened with
// no members, and the walk of it ends at once with the reason, so that the
// archive is reported as not read rather than passed over in silence.
// Other formats' bidders take far more files, which other families may read.
std::unique_ptr<LaState> SaysWhyAtFirstHeader(std::unique_ptr<LaState> s, const std::wstring& path) {
  const int base = archive_format(s->reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (base != ARCHIVE_FORMAT_LHA && base != ARCHIVE_FORMAT_7ZIP) return nullptr;
  const char* text = archive_error_string(s->reader);
  s->error = text != nullptr ? text : "damaged archive";
  s->format = base == ARCHIVE_FORMAT_LHA ? kFormatLha : kFormat7z;
  s->entry = nullptr;
  s->damaged = true;
  s->path = path;
  s->fileName = LastComponent(path);
  return s;
}

// A reader on the file with the formats of the set; `rawOnly` leaves out the
// archive formats, for compressed data that merely looks like an archive.
// `bytes` in place of the file at `path` when not null: a file of no name,
// so with no parts beside it.
std::unique_ptr<LaState> TryOpen(const std::wstring& path, FormatSet formats, bool rawOnly, bool* filtered,
                                 const std::string_view* bytes = nullptr) {
  auto s = std::make_unique<LaState>();
  if (bytes != nullptr) {
    s->file.BorrowBytes(bytes->data(), bytes->size());
  } else if (s->file.Open(path) != 0) {
    return nullptr;
  }
  if (s->file.GetSize(&s->size) != 0) return nullptr;
  if (HasFormat(formats, kFormat7z) && !rawOnly && !SevenZipCountsFit(s->file, s->size)) return nullptr;
  if (HasFormat(formats, kFormatZip) && !rawOnly && bytes == nullptr) OpenSplitParts(s.get(), path);
  if (!StartReader(s.get(), formats, rawOnly)) return nullptr;
  *filtered = HasFilter(s->reader);
  const int rc = archive_read_next_header(s->reader, &s->entry);
  if (rc == ARCHIVE_FATAL) return SaysWhyAtFirstHeader(std::move(s), path);
  // An archive without a single member has nothing to walk (a file of zeros
  // reads as an empty tar); compressed, such a stream is one raw member.
  if (rc == ARCHIVE_EOF) return nullptr;
  const bool raw = (archive_format(s->reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
  // A file that only the raw format takes is no archive.
  if (raw && !*filtered) return nullptr;
  s->format = OpenedFormat(s->reader);
  if (s->format == kFormatCount) return nullptr;
  s->firstPending = true;
  s->headersRead = 1;
  s->path = path;
  s->formats = formats;
  if (s->format == kFormatZip && !*filtered && s->parts.empty() && !StartSeries(s.get())) return nullptr;
  s->fileName = LastComponent(path);
  if (raw && s->format == kFormatGzip) s->storedName = ReadStoredName(s.get());
  return s;
}

// Open's answer for a file of these bytes, without the file.
bool OpensBytes(std::string_view bytes, FormatSet formats) {
  qz::platform::ScopedUtf8Locale utf8;
  bool filtered = false;
  if (TryOpen(L"", formats, false, &filtered, &bytes) != nullptr) return true;
  return filtered && TryOpen(L"", formats, true, &filtered, &bytes) != nullptr;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  qz::platform::ScopedUtf8Locale utf8;
  bool filtered = false;
  std::unique_ptr<LaState> s = TryOpen(path, formats, false, &filtered);
  // A compressed program can look like a self-extracting archive that then
  // fails to read, compressed zeros like an empty tar: such data is one
  // compressed member.
  if (s == nullptr && filtered) s = TryOpen(path, formats, true, &filtered);
  if (s == nullptr) return nullptr;
  *format = s->format;
  return s.release();
}

uint32_t Attributes(archive_entry* entry) {
  uint32_t attributes = 0;
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr) attributes |= kMemberNotFile;
  if (type == AE_IFDIR) attributes |= kMemberDirectory;
  if (archive_entry_is_encrypted(entry)) attributes |= kMemberEncrypted;
  return attributes;
}

std::string MemberName(LaState* s) {
  if ((archive_format(s->reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
    return CompressedMemberName(s->fileName, s->format, s->storedName);
  }
  const char* name = archive_entry_pathname(s->entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(s->entry);
  return name != nullptr ? name : "";
}

// After a member whose data failed, libarchive's reader is left in its fatal
// state: a fresh reader on the same file passes over the headers read so far
// and goes on with the next member. The damaged member is not read again.
int ResumeAfterDamage(LaState* s) {
  constexpr char kCannot[] = "the archive cannot be read on after a damaged member";
  const uint32_t wanted = s->headersRead;
  s->headersRead = 0;
  if (!StartReader(s, s->formats, false)) {
    s->error = kCannot;
    s->entry = nullptr;
    return -1;
  }
  while (s->headersRead < wanted) {
    if (const int rc = ReadHeader(s); rc <= 0) {
      if (rc == 0) s->error = kCannot;
      return -1;
    }
  }
  if (OpenedFormat(s->reader) != s->format) {
    s->error = kCannot;
    s->entry = nullptr;
    return -1;
  }
  return ReadHeader(s);
}

// After the tree libarchive read of an image without Rock Ridge (the
// Joliet tree when there is one), the files only the primary tree lists.
int NextPrimaryOnlyFile(LaState* s, MemberInfo* member) {
  if (s->format != kFormatIso9660) return 0;
  if (!s->primaryOnlyRead) {
    s->primaryOnlyRead = true;
    if (archive_format(s->reader) == ARCHIVE_FORMAT_ISO9660)
      s->primaryOnly = FilesOnlyInPrimaryTree(s->file, s->size);
  }
  if (s->primaryOnlyAt >= s->primaryOnly.size()) return 0;
  s->currentIso = &s->primaryOnly[s->primaryOnlyAt++];
  member->name = s->currentIso->path;
  member->attributes = 0;
  member->size = static_cast<int64_t>(s->currentIso->size);
  member->packedSize = -1;
  return 1;
}

// libmspack's reader of the cabinet, past the members libarchive read:
// libmspack seeks to each member's folder, so a damaged folder fails only
// its own members. -1 when the cabinet does not open there (a cabinet
// inside a self-extractor) or lists fewer members.
int HandOverCabinet(LaState* s) {
  s->entry = nullptr;
  FormatId format = kFormatNone;
  s->mspack = kMspackFamily.open(s->path, FormatBit(kFormatCab), &format);
  if (s->mspack == nullptr) {
    s->error = "the cabinet cannot be read on after a damaged member";
    return -1;
  }
  MemberInfo passed;
  for (uint32_t i = 0; i < s->headersRead; ++i) {
    if (kMspackFamily.next(s->mspack, &passed) != 1) {
      s->error = "the cabinet cannot be read on after a damaged member";
      return -1;
    }
  }
  return 1;
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<LaState*>(state);
  qz::platform::ScopedUtf8Locale utf8;
  if (s->cabinetHandover) {
    if (s->mspack == nullptr && HandOverCabinet(s) < 0) return -1;
    return kMspackFamily.next(s->mspack, member);
  }
  if (s->firstPending) {
    s->firstPending = false;
  } else {
    if (s->damaged) return -1;
    s->currentIso = nullptr;
    if (s->primaryOnlyRead) return NextPrimaryOnlyFile(s, member);
    if (s->entry == nullptr) return 0;
    const bool resume = std::exchange(s->resume, false);
    int rc = resume ? ResumeAfterDamage(s) : ReadHeader(s);
    if (rc == 0) rc = NextZipOfSeries(s);
    if (rc == 0) return NextPrimaryOnlyFile(s, member);
    if (rc < 0) return rc;
  }
  member->name = MemberName(s);
  member->attributes = Attributes(s->entry);
  member->size = archive_entry_size_is_set(s->entry) ? archive_entry_size(s->entry) : -1;
  member->packedSize = -1;
  return 1;
}

// A member whose data failed to read ends only what it must. Members of
// their own (a zip's directory, tar, 7z and rar folders) are read on in a
// fresh reader, a bounded number of times. A compressed stream cannot be
// resynchronised after damage: its walk ends, which the next header
// reports. A cabinet's reader is not to be trusted with the next header
// after a failure (a damaged cabinet can make it follow a null pointer), so
// libarchive is asked nothing more and libmspack reads the members after
// the damaged one (its folder's fail, the other folders' are read).
constexpr uint32_t kMaxResumptions = 64;

int32_t ReadFailure(LaState* s) {
  const char* text = archive_error_string(s->reader);
  s->error = text != nullptr ? text : "damaged member";
  if (s->format == kFormatCab && !HasFilter(s->reader) && s->parts.empty() && s->zips.empty()) {
    s->cabinetHandover = true;
  } else if (s->format == kFormatCab || HasFilter(s->reader) || s->resumptions >= kMaxResumptions) {
    s->damaged = true;
  } else {
    s->resume = true;
    ++s->resumptions;
  }
  if (archive_entry_is_data_encrypted(s->entry) || s->error.find("ncrypt") != std::string::npos) {
    return kExtractEncrypted;
  }
  return kExtractDamaged;
}

// A warning on a member's data (a method libarchive does not decode, answered
// with no data; a checksum that does not match) leaves it incomplete or
// unverified: it is not delivered as whole, though what was decoded is kept.
// The reader itself is still sound and goes on with the next header.
int32_t DataWarning(LaState* s) {
  const char* text = archive_error_string(s->reader);
  s->error = text != nullptr ? text : "member not read whole";
  return s->error.find("ncrypt") != std::string::npos ? kExtractEncrypted : kExtractDamaged;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<LaState*>(state);
  qz::platform::ScopedUtf8Locale utf8;
  if (s->mspack != nullptr) return kMspackFamily.extract(s->mspack, sink);
  if (const IsoFile* iso = std::exchange(s->currentIso, nullptr)) {
    const int32_t rc = WriteRange(s->file, s->size, iso->offset, iso->size, Packing::kStored, sink, &s->delivered);
    if (rc != kExtractOk) s->error = "damaged image";
    return rc == kExtractOk ? sink->Finish() : rc;
  }
  if (s->entry == nullptr) return kExtractNotCurrent;
  if (archive_entry_is_data_encrypted(s->entry)) {
    s->error = "encrypted member";
    return kExtractEncrypted;
  }
  static const std::vector<uint8_t> kZeros(kReadBlockBytes);
  int64_t at = 0;
  for (;;) {
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(s->reader, &data, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return ReadFailure(s);
    if (rc != ARCHIVE_OK && size == 0) return DataWarning(s);
    // Holes of sparse members are written as zeros.
    while (at < offset) {
      const size_t gap = static_cast<size_t>(std::min<int64_t>(offset - at, kZeros.size()));
      if (int32_t err = sink->Write(kZeros.data(), gap)) return err;
      at += static_cast<int64_t>(gap);
    }
    if (int32_t err = sink->Write(data, size)) return err;
    at += static_cast<int64_t>(size);
    if (rc != ARCHIVE_OK) return DataWarning(s);
  }
  return sink->Finish();
}

bool SkipCostsWork(void* state) {
  auto* s = static_cast<LaState*>(state);
  if (s->mspack != nullptr) return kMspackFamily.skipCostsWork(s->mspack);
  return HasFilter(s->reader) || s->format == kFormat7z || s->format == kFormatRar;
}

// After a cabinet's handover, what libmspack reads counts for the ratio
// limit and its failures are the ones to report.
const uint64_t* InputCounter(void* state) {
  auto* s = static_cast<LaState*>(state);
  return s->mspack != nullptr ? kMspackFamily.inputCounter(s->mspack) : &s->delivered;
}

std::string LastError(void* state) {
  auto* s = static_cast<LaState*>(state);
  return s->mspack != nullptr ? kMspackFamily.lastError(s->mspack) : s->error;
}

// Any file may be an archive or a compressed stream, and libarchive's own
// bidders look further than the first bytes (a zip's directory at the end,
// a self-extractor's archive inside a program): its bid stands above the
// readers of documents and containers, which may carry such an archive,
// and below the readers that take a file libarchive would read less whole.
Bid BidOnHead(std::string_view) { return 60; }

}  // namespace

const ReaderFamily kLibarchiveFamily = {"libarchive",  BidOnHead, Open,
                                        Next,          Extract,   InputCounter,
                                        SkipCostsWork, LastError, shared_entries::Delete<LaState>,
                                        OpensBytes};

}  // namespace qzpack
