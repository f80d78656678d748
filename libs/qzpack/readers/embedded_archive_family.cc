// Archives embedded in a file that no other family reads (an archive after
// an image, inside a dropper's data): each one found by its checked header
// (readers/embedded_archives.cc) is a member of its own, the bytes from its
// header to its end, which the walk then opens as the archive it is. Asked
// last of all the families, so a file that is itself an archive (or a
// container of another kind) is read as such; a file whose own first bytes
// carry an archive's signature is that archive, damaged, and left to the
// families that report it. A file that another family opens gets the same
// search once that family's members end (OpenEmbeddedAfter): its finds
// follow as members of their own.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/embedded_archives.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"
#include "readers/unreadable_family.h"
#include "readers/zlib_member.h"

namespace qzpack {
namespace {

struct EmbeddedState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  std::vector<EmbeddedArchive> archives;
  size_t next = 0;
  bool current = false;
  std::string error;
};

// The embedded archives of the state's open file; false when it has none
// to read (or is itself an archive).
bool FindArchives(EmbeddedState* s) {
  char head[16];
  size_t got = 0;
  if (s->file.GetSize(&s->size) != 0 || s->file.ReadAt(0, head, sizeof head, &got) != 0) return false;
  if (SignatureFormat(std::string_view(head, got)) != kFormatNone || ArchiveAt(s->file, s->size, 0)) return false;
  s->archives = FindEmbeddedArchives(s->file, s->size, 1, &s->delivered);
  return !s->archives.empty();
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatEmbedded)) return nullptr;
  auto s = std::make_unique<EmbeddedState>();
  if (s->file.Open(path) != 0 || !FindArchives(s.get())) return nullptr;
  *format = kFormatEmbedded;
  return s.release();
}

// Open's answer for a file of these bytes, without the file.
bool OpensBytes(std::string_view bytes, FormatSet formats) {
  if (!HasFormat(formats, kFormatEmbedded)) return false;
  EmbeddedState s;
  s.file.BorrowBytes(bytes.data(), bytes.size());
  return FindArchives(&s);
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<EmbeddedState*>(state);
  s->current = s->next < s->archives.size();
  if (!s->current) return 0;
  const EmbeddedArchive& a = s->archives[s->next++];
  member->name = "embedded" + std::to_string(s->next) + std::string(a.suffix);
  member->size = static_cast<int64_t>(a.end - a.begin);
  member->packedSize = member->size;
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<EmbeddedState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  const EmbeddedArchive& a = s->archives[s->next - 1];
  const int32_t rc = WriteRange(s->file, s->size, a.begin, a.end - a.begin, Packing::kStored, sink, &s->delivered);
  if (rc == kExtractDamaged) s->error = "embedded archive unreadable";
  return rc;
}

// Any file may hold an embedded archive: the lowest bid, below every family
// that reads a file as what it is. A file that starts with a signature the
// fallback for damaged files stands for is refused.
Bid BidOnHead(std::string_view head) { return SignatureFormat(head) == kFormatNone ? 1 : kBidNone; }

// The suffix of the archives that a family of `format` reads as its own
// wherever in the file they stand (a self-extractor's archive after its
// program): none is found again.
std::string_view OwnSuffix(FormatId format) {
  switch (format) {
    case kFormatZip: return ".zip";
    case kFormat7z: return ".7z";
    case kFormatRar: return ".rar";
    case kFormatCab: return ".cab";
    case kFormatArj: return ".arj";
    default: return {};
  }
}

// Formats whose members are encoded or packed in the file (mail, PDF,
// RTF, HTML, BinHex, NSIS installers, compiled scripts, self-extractors):
// what else the file holds is searched for in all of it. The other formats
// hold their members' bytes as they are (tar, images, compound documents,
// TNEF, OneNote, setup data), so a search of them would find their
// members' archives again: only what follows an archive that starts the
// file is looked at.
bool IsSearchedWhole(FormatId format) {
  switch (format) {
    case kFormatMail:
    case kFormatPdf:
    case kFormatRtf:
    case kFormatHtml:
    case kFormatBinHex:
    case kFormatNsis:
    case kFormatAutoIt:
    case kFormatZip:
    case kFormat7z:
    case kFormatRar:
    case kFormatCab:
    case kFormatArj: return true;
    default: return false;
  }
}

}  // namespace

void* OpenEmbeddedAfter(const std::wstring& path, FormatSet formats, FormatId opened) {
  if (!HasFormat(formats, kFormatEmbedded)) return nullptr;
  auto s = std::make_unique<EmbeddedState>();
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0) return nullptr;
  uint64_t from = 1;
  if (const auto first = ArchiveAt(s->file, s->size, 0)) {
    from = ArchiveEnd(s->file, s->size, *first, &s->delivered);
  } else if (!IsSearchedWhole(opened)) {
    return nullptr;
  }
  if (from >= s->size) return nullptr;
  std::vector<EmbeddedArchive> found = FindEmbeddedArchives(s->file, s->size, from, &s->delivered);
  const std::string_view own = OwnSuffix(opened);
  std::erase_if(found, [own](const EmbeddedArchive& a) { return a.suffix == own; });
  if (found.empty()) return nullptr;
  s->archives = std::move(found);
  return s.release();
}

// Told in memory too: its bid is a maybe for every file.
const ReaderFamily kEmbeddedArchiveFamily =
    WithBytesProbe(FamilyOf<EmbeddedState>("embedded archives", BidOnHead, Open, Next, Extract), OpensBytes);

}  // namespace qzpack
