// An InstallShield cabinet or header file on its own ("ISc(" first, with a
// cabinet descriptor): its files are listed from the header, and those whose
// data the same file holds are extracted; a file kept in another volume
// (a header file holds none) is reported as not extracted.
#include <memory>

#include "qzpack/archive_records.h"
#include "readers/is_cabinet.h"
#include "readers/reader_family.h"

namespace qzpack {
namespace {

struct CabinetState {
  qz::platform::RandomAccessFile file;
  IsCabinet cabinet;
  uint64_t delivered = 0;
  size_t next = 0;
  bool current = false;
};

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatIsCabinet)) return nullptr;
  auto s = std::make_unique<CabinetState>();
  uint64_t size = 0;
  if (s->file.Open(path) != 0 || s->file.GetSize(&size) != 0) return nullptr;
  const FileRange whole{&s->file, 0, size};
  if (!s->cabinet.Open(whole, {whole}, &s->delivered) || s->cabinet.files().empty()) return nullptr;
  *format = kFormatIsCabinet;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<CabinetState*>(state);
  s->current = s->next < s->cabinet.files().size();
  if (!s->current) return 0;
  const CabinetFile& f = s->cabinet.files()[s->next++];
  member->name = s->cabinet.Name(s->next - 1);
  member->size = static_cast<int64_t>(f.expanded);
  member->packedSize = static_cast<int64_t>(f.compressed);
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<CabinetState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  return s->cabinet.Extract(s->next - 1, sink);
}

std::string LastError(void* state) { return static_cast<CabinetState*>(state)->cabinet.lastError(); }

// The cabinet's signature at the file's start.
Bid BidOnHead(std::string_view head) { return head.starts_with("ISc(") ? 20 : kBidNone; }

}  // namespace

const ReaderFamily kIsCabinetFamily = FamilyOf<CabinetState, shared_entries::SkipIsFree, LastError>(
    "InstallShield cabinet", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
