#include "archive/archive_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "archive/archive_walk.h"
#include "common/container_chain.h"
#include "common/run_settings.h"
#include "common/temp_files.h"
#include "common/temp_name.h"
#include "engine/engine.h"
#include "platform/file_io.h"
#include "scan/selection.h"

namespace qz {
namespace {

// Cleared when the engine answers that it cannot scan memory: from then on
// members go through files, as to an engine of before that command.
std::atomic<bool> g_EngineScansMemory = true;

// A worker's memory for its members' bytes: kept from member to member as
// long as it is small, a larger one given back at the next small member, so
// that a worker holds no more than one large member at a time. Null when
// the system has no memory for it. A nested walk takes it over only once
// its member's bytes are written to a file.
uint8_t* MemberMemory(size_t size) {
  constexpr size_t kKeptBytes = size_t{1} << 20;
  thread_local std::unique_ptr<uint8_t[]> memory;
  thread_local size_t capacity = 0;
  if (capacity < size || (capacity > kKeptBytes && size <= kKeptBytes)) {
    memory.reset();
    capacity = std::max(size, size_t{4096});
    memory.reset(new (std::nothrow) uint8_t[capacity]);
    if (!memory) capacity = 0;
  }
  return memory.get();
}

// What the walk of one archive shares with the walks inside it.
struct Walk {
  ArchiveApi* api;
  FileBudget* budget;
  const std::atomic<bool>* stop;
  size_t* bytesKept;  // of the record so far, about
};

// The most a record holds, about: an archive of more members (a hostile
// file of a million empty ones) is walked by the main thread, which keeps
// nothing of a member once it is written.
constexpr size_t kMaxRecordBytes = size_t{8} << 20;

size_t BytesOf(const MemberRecord& member) {
  size_t bytes = sizeof member + (member.name.capacity() + member.wholeName.capacity()) * sizeof(wchar_t);
  for (const KeptCall& call : member.calls)
    bytes += sizeof call + call.text.size() + call.wide.size() * sizeof(wchar_t);
  return bytes;
}

bool RecordWalk(const Walk& w, const std::wstring& archivePath, int depth, const std::wstring& archiveName,
                const ContainerChain& outer, ArchiveRecord* walk);

// A temporary file of the walk, once made here removed whatever way the
// walk leaves it.
struct TempCopy {
  explicit TempCopy(const std::wstring& name) : path(g_Settings.szTempDir + name), registered(path) {}
  ~TempCopy() {
    if (made) platform::RemoveFile(path);
  }
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  const std::wstring path;
  const TempFileRegistration registered;
  bool made = false;
};

// An open archive, closed whatever way the walk leaves it.
struct OpenedArchive {
  OpenedArchive(ArchiveApi* a, void* h) : api(a), handle(h) {}
  ~OpenedArchive() {
    if (handle != nullptr) api->ArchiveCloseW(handle);
  }
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;
  ArchiveApi* api;
  void* handle;
};

// The answer of a member's scan, without the pointers of its request.
void KeepAnswer(const qze::EngineRequest& request, const uint8_t* whole, MemberRecord* member) {
  member->answer = request;
  member->answer.pszPath = nullptr;
  member->answer.pszName = nullptr;
  member->answer.pszTempName = nullptr;
  member->answer.pEntry = nullptr;
  member->fullDetection = whole;
}

// The engine scan of the member's bytes in memory. False when the engine
// cannot scan memory.
bool ScanBytes(const uint8_t* data, uint64_t size, const ContainerChain& containers, MemberRecord* member) {
  OwnedRequest owned;
  if (!BuildMemberRequest(member->name, member->name, &owned)) return false;
  qze::MemoryScanRequest memory;
  std::memset(&memory, 0, sizeof memory);
  qze::NamedOpenFileRequest& named = memory.contained.named;
  named.opened.request = owned.request;
  named.opened.hFile = -1;
  memory.contained.pbContainers = containers.data();
  memory.contained.dwContainers = static_cast<uint32_t>(containers.size());
  memory.pbData = data;
  memory.qwDataSize = size;
  const KeepEngineText keep(member);
  if (CallEngine(qze::CmdScanMemoryContained, &memory) == qze::kResultNotSupported) {
    g_EngineScansMemory = false;
    return false;
  }
  owned.request = named.opened.request;  // its temporary name is freed with it
  KeepAnswer(owned.request, named.pbDetection, member);
  return true;
}

// The engine scan of the extracted member's file.
bool ScanExtracted(const std::wstring& path, const ContainerChain& containers, MemberRecord* member) {
  OwnedRequest owned;
  if (!BuildMemberRequest(path, member->name, &owned)) return false;
  qze::NamedOpenFileRequest named;
  std::memset(&named, 0, sizeof named);
  named.opened.request = owned.request;
  named.opened.hFile = -1;
  const KeepEngineText keep(member);
  ScanNamed(&named, containers);
  owned.request = named.opened.request;
  KeepAnswer(owned.request, named.pbDetection, member);
  return true;
}

// Writes `size` bytes into a new temporary file and walks it as an archive.
bool WalkBytesAsArchive(const Walk& w, const uint8_t* data, uint64_t size, int depth,
                        const ContainerChain& containers, MemberRecord* member) {
  std::wstring tempName;
  if (MakeFreeTempName(g_Settings.szTempDir, &tempName) != 0) return false;
  TempCopy copy(tempName);
  platform::File out;
  if (platform::CreateExclusive(copy.path, 0600, &out) != 0) return false;
  copy.made = true;
  const bool written = out.Write(data, static_cast<size_t>(size)) == 0;
  const bool closed = out.Close() == 0;
  return written && closed && RecordWalk(w, copy.path, depth + 1, member->name, containers, &member->inner);
}

// A member whose stated size fits: extracted into memory and scanned there;
// only when it may be an archive itself does it go into a file to be walked.
// False when the record is of no use (it held more than it stated).
bool RecordInMemory(const Walk& w, void* archive, const qzpack::ArchiveMemberEntry* entry, int depth,
                    const ContainerChain& containers, MemberRecord* member) {
  ArchiveApi* api = w.api;
  const auto stated = static_cast<size_t>(entry->qwSize);
  uint8_t* bytes = MemberMemory(stated);
  if (bytes == nullptr) return false;
  uint64_t size = 0;
  member->extraction = api->ArchiveExtractToMemory(archive, entry, bytes, stated, &size);
  if (member->extraction == qzpack::kExtractNoRoom) return false;
  if (!Extracted(member->extraction) && member->extraction != qzpack::kExtractPartial) return true;
  const auto start = std::chrono::steady_clock::now();
  if (!ScanBytes(bytes, size, containers, member)) return false;
  ChargeScanToBudget(w.budget, start, member->answer.dwInfo);
  if (depth + 1 > kMaxArchiveDepth) {
    member->inner.tooDeep = true;
    return true;
  }
  if (api->ArchiveMayOpen(bytes, size, ArchiveUseList) == 0) return true;
  return WalkBytesAsArchive(w, bytes, size, depth, containers, member);
}

// Any other member: through a temporary file, as the main thread's walk.
bool RecordThroughFile(const Walk& w, void* archive, const qzpack::ArchiveMemberEntry* entry, int depth,
                       const ContainerChain& containers, MemberRecord* member) {
  ArchiveApi* api = w.api;
  std::wstring tempName;
  if (MakeFreeTempName(g_Settings.szTempDir, &tempName) != 0) return false;
  TempCopy extracted(tempName);
  member->extraction = api->ArchiveExtractFileW(archive, entry, g_Settings.szTempDir.c_str(), tempName.c_str());
  // The library leaves nothing behind a failed extraction; whatever is under
  // the name now was not made here and is left alone.
  if (!Extracted(member->extraction) && member->extraction != qzpack::kExtractPartial) return true;
  extracted.made = true;
  const auto start = std::chrono::steady_clock::now();
  if (!ScanExtracted(extracted.path, containers, member)) return false;
  ChargeScanToBudget(w.budget, start, member->answer.dwInfo);
  return RecordWalk(w, extracted.path, depth + 1, member->name, containers, &member->inner);
}

bool InMemory(const ArchiveApi* api, const qzpack::ArchiveMemberEntry& entry) {
  return api->ArchiveExtractToMemory != nullptr && api->ArchiveMayOpen != nullptr && g_EngineScansMemory &&
         entry.qwSize >= 0 && static_cast<uint64_t>(entry.qwSize) <= kMaxMemberInMemory;
}

bool RecordMember(const Walk& w, void* archive, const qzpack::ArchiveMemberEntry* entry, int depth,
                  const std::wstring& archivePath, const std::wstring& archiveName,
                  const ContainerChain& containers, ArchiveRecord* walk) {
  MemberNames names = NamesOfMember(*entry, archivePath, archiveName);
  if (!IsSelected(L"", names.name)) return true;
  MemberRecord& member = walk->members.emplace_back();
  member.name = std::move(names.name);
  member.wholeName = std::move(names.wholeName);
  const bool usable = InMemory(w.api, *entry) ? RecordInMemory(w, archive, entry, depth, containers, &member)
                                              : RecordThroughFile(w, archive, entry, depth, containers, &member);
  *w.bytesKept += BytesOf(member);
  return usable && member.usable && *w.bytesKept <= kMaxRecordBytes;
}

// Every member is charged to the file's budget as the main thread's walk
// charges it; once it is spent this walk and those around it end.
bool BudgetLeft(FileBudget* budget, ArchiveRecord* walk) {
  const FileBudget::Spent before = budget->spent();
  if (before == FileBudget::Spent::kNo && budget->Charge() == FileBudget::Spent::kNo) return true;
  walk->budgetEnded = true;
  if (before == FileBudget::Spent::kNo) walk->budgetSpentHere = budget->spent();
  return false;
}

bool RecordWalk(const Walk& w, const std::wstring& archivePath, int depth, const std::wstring& archiveName,
                const ContainerChain& outer, ArchiveRecord* walk) {
  if (depth > kMaxArchiveDepth) {
    walk->tooDeep = true;
    return true;
  }
  ArchiveApi* api = w.api;
  uint32_t format = 0, count = 0;
  const OpenedArchive opened(
      api, api->ArchiveOpenW(0, archivePath.c_str(), ArchiveUseList, &format, &count, &kArchiveOpenOptions));
  void* archive = opened.handle;
  if (archive == nullptr) return true;
  const ContainerChain containers = InnerChain(outer, ArchiveContainerKind(api->ArchiveGetTypeW, archive));
  qzpack::ArchiveMemberEntry* entry = nullptr;
  bool usable = true;
  for (int32_t found = api->ArchiveFindFirst(archive, &entry); found != 0 && usable;
       found = api->ArchiveFindNext(archive, &entry)) {
    if (entry == nullptr) continue;
    if (w.stop->load(std::memory_order_relaxed)) return false;
    if (!BudgetLeft(w.budget, walk)) break;
    if ((entry->dwAttributes & qzpack::kMemberNotFile) != 0) continue;
    usable = RecordMember(w, archive, entry, depth, archivePath, archiveName, containers, walk);
  }
  return usable;
}

}  // namespace

std::shared_ptr<const ArchiveRecord> RecordArchiveWalk(const std::wstring& path,
                                                       const platform::FileIdentity& identity,
                                                       const std::atomic<bool>* stop) {
  ArchiveApi* api = g_ArchiveApi;
  if (api == nullptr) return nullptr;
  try {
    auto record = std::make_shared<ArchiveRecord>();
    record->path = path;
    record->identity = identity;
    FileBudget budget(identity.size);
    size_t bytesKept = 0;
    if (!RecordWalk({api, &budget, stop, &bytesKept}, path, 0, {}, {}, record.get())) return nullptr;
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;  // the main thread walks it, and meets the shortage itself
  }
}

}  // namespace qz
