#include "handle/archive_handle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/file_io.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "readers/embedded_archives.h"
#include "readers/extraction_limits.h"
#include "readers/unreadable_family.h"

namespace qzpack {
namespace {

constexpr uint32_t kHandleMagic = 0x4B50515A;   // "ZQPK"
constexpr uint32_t kUseListMagic = 0x4C55515A;  // "ZQUL"

struct UseList {
  uint32_t magic = kUseListMagic;
  FormatSet formats = 0;
};

constexpr size_t kFamilyCount = std::size(kReaderFamilies);

// The families that bid on the file at `path`, best bid first; equal bids
// keep the registry's order. A file that cannot be read bids as an empty one
// (its opens fail alike).
size_t RankHead(std::string_view bytes, std::array<const ReaderFamily*, kFamilyCount + 1>* ranked) {
  std::array<std::pair<Bid, const ReaderFamily*>, kFamilyCount> bids;
  size_t n = 0;
  for (const ReaderFamily* family : kReaderFamilies) {
    const Bid bid = family->bid(bytes);
    if (bid > kBidNone) bids[n++] = {bid, family};
  }
  std::stable_sort(bids.begin(), bids.begin() + n, [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < n; ++i) (*ranked)[i] = bids[i].second;
  // Asked last: a file that carries a format's signature and that no family
  // opens is that format, damaged.
  if (SignatureFormat(bytes) != kFormatNone) (*ranked)[n++] = &kUnreadableFamily;
  return n;
}

size_t RankFamilies(const std::wstring& path, std::array<const ReaderFamily*, kFamilyCount + 1>* ranked) {
  std::array<char, kBidHeadBytes> head;
  size_t got = 0;
  qz::platform::RandomAccessFile file;
  if (file.Open(path) != 0 || file.ReadAt(0, head.data(), head.size(), &got) != 0) got = 0;
  return RankHead(std::string_view(head.data(), got), ranked);
}

void FillEntry(ArchiveHandle* h, const MemberInfo& info) {
  std::memset(&h->entry, 0, sizeof h->entry);
  const size_t length = std::min(info.name.size(), kMemberNameBytes - 1);
  std::memcpy(h->entry.szName, info.name.data(), length);
  h->entry.dwAttributes = info.attributes;
  h->entry.dwIndex = h->nDelivered;
  h->entry.qwSize = info.size;
  h->entry.qwPackedSize = info.packedSize;
}

// The name of an output file is one plain component: it cannot leave the
// directory it is given.
bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
         name.find(L'\0') == std::wstring::npos;
}

// A reader that runs out of memory (a hostile file's tables) ends that
// archive, never the process: the calls into a family go through these.
constexpr char kOutOfMemory[] = "out of memory";

void* OpenFamily(const ReaderFamily* family, const std::wstring& path, FormatSet formats, FormatId* format,
                 bool* outOfMemory) {
  *outOfMemory = false;
  try {
    return family->open(path, formats, format);
  } catch (const std::bad_alloc&) {
    *outOfMemory = true;
    return nullptr;
  }
}

int NextMember(ArchiveHandle* h, MemberInfo* info) {
  try {
    return h->family->next(h->state, info);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

int32_t ExtractMember(ArchiveHandle* h, MemberSink* sink, bool* outOfMemory) {
  *outOfMemory = false;
  try {
    return h->family->extract(h->state, sink);
  } catch (const std::bad_alloc&) {
    *outOfMemory = true;
    return kExtractDamaged;
  }
}

// The handle of a family that recognised the file and ran out of memory
// opening it: it has no members to give, its one entry is the file, not
// extracted.
void RefuseForMemory(ArchiveHandle* h) {
  h->fEnded = true;
  h->nUnreadRest = kExtractDamaged;
  h->lastError = kOutOfMemory;
}

bool Restart(ArchiveHandle* h) {
  h->family->close(h->state);
  h->family = h->opener;
  bool outOfMemory = false;
  h->state = OpenFamily(h->family, h->path, h->formats, &h->format, &outOfMemory);
  h->nDelivered = 0;
  h->fOverLimit = false;
  h->fEnded = h->state == nullptr;
  h->nUnreadRest = 0;
  h->fRestDelivered = false;
  if (outOfMemory) RefuseForMemory(h);
  return h->state != nullptr || outOfMemory;
}

// When the opener's members end, the archives embedded in the file that it
// did not read as its own (a zip after a document's data, a cabinet in a
// program) follow as members of their own: true when there are some.
bool TurnToEmbeddedArchives(ArchiveHandle* h) {
  if (h->family != h->opener || h->opener == &kEmbeddedArchiveFamily) return false;
  void* state = nullptr;
  try {
    state = OpenEmbeddedAfter(h->path, h->formats, h->format);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (state == nullptr) return false;
  h->family->close(h->state);
  h->family = &kEmbeddedArchiveFamily;
  h->state = state;
  return true;
}

// A compressed file has one member, whose own failure is reported: nothing
// is left after it.
void EndWalk(ArchiveHandle* h, int32_t unreadRest) {
  h->fEnded = true;
  const FormatRow* row = FindFormat(h->format);
  if (row != nullptr && (row->flags & kFormatCompressedFile)) return;
  if (h->nUnreadRest == 0) h->nUnreadRest = unreadRest;
}

// The entry that reports the members left unread, once; false when there is
// none to report.
bool DeliverUnreadRest(ArchiveHandle* h) {
  if (h->nUnreadRest == 0 || h->fRestDelivered) return false;
  h->fRestDelivered = true;
  const size_t slash = h->path.find_last_of(L'/');
  MemberInfo info;
  info.name = qz::platform::EncodeName(slash == std::wstring::npos ? h->path : h->path.substr(slash + 1));
  FillEntry(h, info);
  h->fRestCurrent = true;
  return true;
}

// The report of the unread rest, or a limit reached before the member: its
// code; 0 when the member is to be read.
int32_t RefuseExtraction(ArchiveHandle* h) {
  if (h->fRestCurrent) {
    h->fRestCurrent = false;
    if (h->nUnreadRest == kExtractOverLimit) h->lastError = "limit of the archive reached";
    return h->nUnreadRest;
  }
  if (h->fOverLimit || Budget().fExhausted) {
    h->lastError = "limit of the archive reached";
    return kExtractOverLimit;
  }
  return 0;
}

// The answer of an extraction that the family ended with `rc`; `part` when
// what came before a failure was kept.
int32_t EndExtraction(ArchiveHandle* h, const MemberSink& sink, int32_t rc, bool part, bool outOfMemory) {
  if (rc != kExtractOk) {
    const std::string why = outOfMemory ? kOutOfMemory : h->family->lastError(h->state);
    h->lastError = rc == kExtractOverLimit ? "limit of the archive reached" : why;
    // Passing over the rest of a bomb inside a compressed stream would mean
    // inflating all of it: the walk of that archive ends instead, and says so.
    if (sink.cutByMemberLimit() && h->family->skipCostsWork(h->state)) EndWalk(h, kExtractOverLimit);
    if (Budget().fExhausted) EndWalk(h, kExtractOverLimit);
    return part ? kExtractPartial : rc;
  }
  return h->entry.qwSize < 0 ? kExtractSizeUnknown : kExtractOk;
}

}  // namespace

FormatSet UseListFormats(const void* useList) {
  const auto* list = static_cast<const UseList*>(useList);
  return list != nullptr && list->magic == kUseListMagic ? list->formats : 0;
}

bool AddToUseList(void** useList, FormatId format) {
  if (useList == nullptr || FindFormat(format) == nullptr) return false;
  auto* list = static_cast<UseList*>(*useList);
  if (list == nullptr) {
    list = new (std::nothrow) UseList;
    if (list == nullptr) return false;
    *useList = list;
  } else if (list->magic != kUseListMagic) {
    return false;
  }
  list->formats |= FormatBit(format);
  return true;
}

void FreeUseList(void** useList) {
  if (useList == nullptr) return;
  auto* list = static_cast<UseList*>(*useList);
  if (list != nullptr && list->magic == kUseListMagic) {
    list->magic = 0;
    delete list;
  }
  *useList = nullptr;
}

ArchiveHandle* OpenArchive(const std::wstring& path, FormatSet formats, uint32_t writeBuffer,
                           const ReaderFamily* only) {
  if (formats == 0) return nullptr;
  std::array<const ReaderFamily*, kFamilyCount + 1> ranked;
  size_t n = 1;
  if (only != nullptr) {
    ranked[0] = only;
  } else {
    n = RankFamilies(path, &ranked);
  }
  for (size_t i = 0; i < n; ++i) {
    const ReaderFamily* family = ranked[i];
    FormatId format = kFormatZip;
    bool outOfMemory = false;
    void* state = OpenFamily(family, path, formats, &format, &outOfMemory);
    if (state == nullptr && !outOfMemory) continue;
    auto* h = new (std::nothrow) ArchiveHandle{};
    if (h == nullptr) {
      if (state != nullptr) family->close(state);
      return nullptr;
    }
    if (state == nullptr) RefuseForMemory(h);
    h->magic = kHandleMagic;
    h->path = path;
    h->formats = formats;
    h->writeBuffer =
        std::clamp<uint32_t>(writeBuffer == 0 ? kDefaultWriteBuffer : writeBuffer, 4096, kMaxWriteBuffer);
    h->opener = family;
    h->family = family;
    h->state = state;
    h->format = format;
    OutermostBudget& budget = Budget();
    if (budget.nOpenArchives++ == 0) budget = OutermostBudget{1, 0, false};
    return h;
  }
  return nullptr;
}

void CloseArchive(ArchiveHandle* h) {
  if (h == nullptr) return;
  if (h->state != nullptr) h->family->close(h->state);
  --Budget().nOpenArchives;
  h->magic = 0;
  delete h;
}

ArchiveHandle* AsHandle(void* pointer) {
  auto* h = static_cast<ArchiveHandle*>(pointer);
  return h != nullptr && h->magic == kHandleMagic ? h : nullptr;
}

bool FindMember(ArchiveHandle* h, bool first) {
  h->fCurrent = false;
  h->fRestCurrent = false;
  if (first && (h->nDelivered > 0 || h->fEnded) && h->state != nullptr && !Restart(h)) return false;
  // The total of the outermost file, reached inside another archive, ends
  // this walk too.
  if (!h->fEnded && Budget().fExhausted) EndWalk(h, kExtractOverLimit);
  if (h->fEnded || h->fOverLimit) {
    h->fEnded = true;
    return DeliverUnreadRest(h);
  }
  MemberInfo info;
  int rc = NextMember(h, &info);
  if (rc == 0 && TurnToEmbeddedArchives(h)) rc = NextMember(h, &info);
  if (rc <= 0) {
    if (rc < 0) {
      h->lastError = rc == -2 ? kOutOfMemory : h->family->lastError(h->state);
      EndWalk(h, kExtractDamaged);
    }
    h->fEnded = true;
    return DeliverUnreadRest(h);
  }
  FillEntry(h, info);
  // The member after the last one allowed is delivered once, so that the
  // cut is reported; the walk ends after it.
  h->fOverLimit = h->nDelivered >= kMaxMembers;
  ++h->nDelivered;
  h->fCurrent = true;
  return true;
}

int32_t ExtractCurrent(ArchiveHandle* h, const std::wstring& directory, const std::wstring& name) {
  if (!h->fCurrent && !h->fRestCurrent) return kExtractNotCurrent;
  if (!IsPlainName(name) || (h->entry.dwAttributes & kMemberNotFile)) return kExtractBadArgument;
  if (const int32_t rc = RefuseExtraction(h)) return rc;
  std::wstring path = directory;
  if (!path.empty() && path.back() != L'/') path.push_back(L'/');
  path += name;
  qz::platform::File out;
  if (qz::platform::CreateExclusive(path, 0600, &out) != 0) return kExtractCannotCreate;
  h->fCurrent = false;  // a member's content is read once
  MemberSink sink(&out, h->writeBuffer, h->family->inputCounter(h->state));
  bool outOfMemory = false;
  int32_t rc = ExtractMember(h, &sink, &outOfMemory);
  // What was decoded before damage or a limit stopped the member is kept for
  // scanning: a cut stream still shows what it carries.
  bool part = (rc == kExtractDamaged || rc == kExtractOverLimit) && sink.KeepPart();
  if (out.Close() != 0) {
    if (rc == kExtractOk) rc = kExtractWriteFailed;
    part = false;
  }
  if (rc != kExtractOk && !part) qz::platform::RemoveFile(path);
  return EndExtraction(h, sink, rc, part, outOfMemory);
}

int32_t ExtractCurrentToMemory(ArchiveHandle* h, uint8_t* buffer, uint64_t capacity, uint64_t* size) {
  *size = 0;
  if (!h->fCurrent && !h->fRestCurrent) return kExtractNotCurrent;
  if (h->entry.dwAttributes & kMemberNotFile) return kExtractBadArgument;
  if (const int32_t rc = RefuseExtraction(h)) return rc;
  h->fCurrent = false;
  MemberSink sink(buffer, static_cast<size_t>(std::min<uint64_t>(capacity, SIZE_MAX)),
                  h->family->inputCounter(h->state));
  bool outOfMemory = false;
  const int32_t rc = ExtractMember(h, &sink, &outOfMemory);
  const bool part = (rc == kExtractDamaged || rc == kExtractOverLimit) && sink.KeepPart();
  if (rc == kExtractOk || part) *size = sink.written();
  return EndExtraction(h, sink, rc, part, outOfMemory);
}

bool MayOpen(std::string_view bytes, FormatSet formats) {
  if (formats == 0) return false;
  std::array<const ReaderFamily*, kFamilyCount + 1> ranked;
  const size_t n = RankHead(bytes.substr(0, kBidHeadBytes), &ranked);
  for (size_t i = 0; i < n; ++i) {
    if (ranked[i]->opensBytes == nullptr) return true;
    try {
      if (ranked[i]->opensBytes(bytes, formats)) return true;
    } catch (const std::bad_alloc&) {
      return true;  // not judged: the file decides
    }
  }
  return false;
}

}  // namespace qzpack
