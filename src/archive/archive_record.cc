#include "archive/archive_record.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "archive/archive_walk.h"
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

// The bytes of this worker's member in memory: grown to the largest member
// it extracted, never beyond kMaxMemberInMemory.
std::vector<uint8_t>& MemberBuffer() {
  thread_local std::vector<uint8_t> buffer;
  return buffer;
}

bool RecordWalk(ArchiveApi* api, const std::wstring& archivePath, int depth, const std::wstring& archiveName,
                ArchiveRecord* walk);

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
bool ScanBytes(const uint8_t* data, uint64_t size, MemberRecord* member) {
  OwnedRequest owned;
  if (!BuildMemberRequest(member->name, member->name, &owned)) return false;
  qze::MemoryScanRequest memory;
  std::memset(&memory, 0, sizeof memory);
  memory.named.opened.request = owned.request;
  memory.named.opened.hFile = -1;
  memory.pbData = data;
  memory.qwDataSize = size;
  const KeepEngineText keep(member);
  if (CallEngine(qze::CmdScanMemoryNamed, &memory) == qze::kResultNotSupported) {
    g_EngineScansMemory = false;
    return false;
  }
  owned.request = memory.named.opened.request;  // its temporary name is freed with it
  KeepAnswer(owned.request, memory.named.pbDetection, member);
  return true;
}

// The engine scan of the extracted member's file.
bool ScanExtracted(const std::wstring& path, MemberRecord* member) {
  OwnedRequest owned;
  if (!BuildMemberRequest(path, member->name, &owned)) return false;
  qze::NamedOpenFileRequest named;
  std::memset(&named, 0, sizeof named);
  named.opened.request = owned.request;
  named.opened.hFile = -1;
  const KeepEngineText keep(member);
  ScanNamed(&named);
  owned.request = named.opened.request;
  KeepAnswer(owned.request, named.pbDetection, member);
  return true;
}

// Writes `size` bytes into a new temporary file and walks it as an archive.
bool WalkBytesAsArchive(ArchiveApi* api, const uint8_t* data, uint64_t size, int depth, MemberRecord* member) {
  std::wstring tempName;
  if (MakeFreeTempName(g_Settings.szTempDir, &tempName) != 0) return false;
  const std::wstring copy = g_Settings.szTempDir + tempName;
  const TempFileRegistration registered(copy);
  platform::File out;
  if (platform::CreateExclusive(copy, 0600, &out) != 0) return false;
  const bool written = out.Write(data, static_cast<size_t>(size)) == 0;
  const bool closed = out.Close() == 0;
  const bool walked = written && closed && RecordWalk(api, copy, depth + 1, member->name, &member->inner);
  platform::RemoveFile(copy);
  return walked;
}

// A member whose stated size fits: extracted into memory and scanned there;
// only when it may be an archive itself does it go into a file to be walked.
// False when the record is of no use (it held more than it stated).
bool RecordInMemory(ArchiveApi* api, void* archive, const qzpack::ArchiveMemberEntry* entry, int depth,
                    MemberRecord* member) {
  std::vector<uint8_t>& buffer = MemberBuffer();
  const auto stated = static_cast<size_t>(entry->qwSize);
  if (buffer.size() < stated) buffer.resize(stated);
  uint64_t size = 0;
  member->extraction = api->ArchiveExtractToMemory(archive, entry, buffer.data(), stated, &size);
  if (member->extraction == qzpack::kExtractNoRoom) return false;
  if (!Extracted(member->extraction) && member->extraction != qzpack::kExtractPartial) return true;
  if (!ScanBytes(buffer.data(), size, member)) return false;
  if (depth + 1 > kMaxArchiveDepth) {
    member->inner.tooDeep = true;
    return true;
  }
  if (api->ArchiveMayOpen(buffer.data(), size, ArchiveUseList) == 0) return true;
  return WalkBytesAsArchive(api, buffer.data(), size, depth, member);
}

// Any other member: through a temporary file, as the main thread's walk.
bool RecordThroughFile(ArchiveApi* api, void* archive, const qzpack::ArchiveMemberEntry* entry, int depth,
                       MemberRecord* member) {
  std::wstring tempName;
  if (MakeFreeTempName(g_Settings.szTempDir, &tempName) != 0) return false;
  const std::wstring extracted = g_Settings.szTempDir + tempName;
  const TempFileRegistration registered(extracted);
  member->extraction = api->ArchiveExtractFileW(archive, entry, g_Settings.szTempDir.c_str(), tempName.c_str());
  if (!Extracted(member->extraction) && member->extraction != qzpack::kExtractPartial) return true;
  bool usable = ScanExtracted(extracted, member);
  if (usable) usable = RecordWalk(api, extracted, depth + 1, member->name, &member->inner);
  platform::RemoveFile(extracted);
  return usable;
}

bool InMemory(const ArchiveApi* api, const qzpack::ArchiveMemberEntry& entry) {
  return api->ArchiveExtractToMemory != nullptr && api->ArchiveMayOpen != nullptr && g_EngineScansMemory &&
         entry.qwSize >= 0 && static_cast<uint64_t>(entry.qwSize) <= kMaxMemberInMemory;
}

bool RecordMember(ArchiveApi* api, void* archive, const qzpack::ArchiveMemberEntry* entry, int depth,
                  const std::wstring& archivePath, const std::wstring& archiveName, ArchiveRecord* walk) {
  MemberNames names = NamesOfMember(*entry, archivePath, archiveName);
  if (!IsSelected(L"", names.name)) return true;
  MemberRecord& member = walk->members.emplace_back();
  member.name = std::move(names.name);
  member.wholeName = std::move(names.wholeName);
  const bool usable = InMemory(api, *entry) ? RecordInMemory(api, archive, entry, depth, &member)
                                            : RecordThroughFile(api, archive, entry, depth, &member);
  return usable && member.usable;
}

bool RecordWalk(ArchiveApi* api, const std::wstring& archivePath, int depth, const std::wstring& archiveName,
                ArchiveRecord* walk) {
  if (depth > kMaxArchiveDepth) {
    walk->tooDeep = true;
    return true;
  }
  uint32_t format = 0, count = 0;
  void* archive = api->ArchiveOpenW(0, archivePath.c_str(), ArchiveUseList, &format, &count, &kArchiveOpenOptions);
  if (archive == nullptr) return true;
  qzpack::ArchiveMemberEntry* entry = nullptr;
  bool usable = true;
  for (int32_t found = api->ArchiveFindFirst(archive, &entry); found != 0 && usable;
       found = api->ArchiveFindNext(archive, &entry)) {
    if (entry == nullptr || (entry->dwAttributes & qzpack::kMemberNotFile) != 0) continue;
    usable = RecordMember(api, archive, entry, depth, archivePath, archiveName, walk);
  }
  api->ArchiveCloseW(archive);
  return usable;
}

}  // namespace

std::shared_ptr<const ArchiveRecord> RecordArchiveWalk(const std::wstring& path,
                                                       const platform::FileIdentity& identity) {
  ArchiveApi* api = g_ArchiveApi;
  if (api == nullptr) return nullptr;
  auto record = std::make_shared<ArchiveRecord>();
  record->path = path;
  record->identity = identity;
  if (!RecordWalk(api, path, 0, {}, record.get())) return nullptr;
  return record;
}

}  // namespace qz
