#include "archive/archive_walk.h"

#include <cstring>
#include <optional>

#include "archive/archive_record.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "common/temp_files.h"
#include "common/temp_name.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/json_report.h"
#include "output/user_abort.h"
#include "output/writer.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"
#include "quarantine/quarantine_ops.h"
#include "scan/detection.h"
#include "scan/finding_actions.h"
#include "scan/listing.h"
#include "scan/selection.h"

namespace qz {
namespace {

// Member names are shown and scanned cut to this many bytes.
constexpr size_t kMaxMemberNameBytes = 1023;
bool AbortConfirmed() { return g_Run.fUserAbort || CheckUserAbort() == 1; }

void ReportNotExtracted(FileEntry* entry, const std::wstring& memberName) {
  WritePathLineF(MsgText(MSG_ARC_NOT_EXTRACTED), DisplayName(memberName));
  SetJsonObject(entry->pszFullPath, memberName);
  WriteJsonMessage(JsonLineType::kWarning, MSG_ARC_NOT_EXTRACTED);
  SetJsonObject(entry->pszFullPath);
  ++g_Counters.nWarnings;
  g_Run.fScanIncomplete = true;
}

// The library names the one member of a compressed file, and the entry that
// reports an archive's unread rest, after the archive file; inside a nested
// archive that file is a temporary copy, whose name stands for the member it
// copies: the compressed member is that member's name less its compression
// extension, the rest entry that member itself.
std::wstring ShownName(const std::wstring& decoded, const std::wstring& archivePath,
                       const std::wstring& archiveName) {
  if (archiveName.empty()) return decoded;
  const size_t slash = archivePath.find_last_of(L'/');
  const std::wstring copy = slash == std::wstring::npos ? archivePath : archivePath.substr(slash + 1);
  if (decoded == copy) return archiveName;
  const size_t dot = copy.find_last_of(L'.');
  if (dot == std::wstring::npos || decoded != copy.substr(0, dot)) return decoded;
  const size_t extension = archiveName.find_last_of(L'.');
  return extension == std::wstring::npos || extension == 0 ? archiveName : archiveName.substr(0, extension);
}

// The file's budget ran out: the rest of it is not scanned, said once.
void ReportBudgetSpent(FileEntry* entry, FileBudget::Spent spent) {
  const MessageId id = spent == FileBudget::Spent::kTime ? MSG_ARC_TIME_BUDGET : MSG_ARC_OBJECT_BUDGET;
  SetJsonObject(entry->pszFullPath);
  WritePathLineF(MsgText(id), DisplayName(entry->pszFullPath));
  WriteJsonMessage(JsonLineType::kWarning, id);
  ++g_Counters.nWarnings;
  g_Run.fScanIncomplete = true;
}

void ReportNoTempName() {
  WriteObjectLine(JsonLineType::kError, MSG_ERR_TEMP_CREATE);
  ++g_Counters.nWarnings;
  g_Run.fScanIncomplete = true;
}

void ReportTooDeep() {
  WriteObjectLine(JsonLineType::kWarning, MSG_ARC_MAX_RECURSION);
  ++g_Counters.nWarnings;
  // Whatever the member holds deeper down was not looked at.
  g_Run.fScanIncomplete = true;
}

// One member: extract, scan, walk. Returns 1 when it or anything inside it
// held a reported finding.
int HandleMember(ArchiveApi* api, void* archive, const qzpack::ArchiveMemberEntry* member, FileEntry* entry,
                 std::wstring* detection, int depth, FileBudget* budget, const std::wstring& archivePath,
                 const std::wstring& archiveName, const ContainerChain& containers) {
  const MemberNames names = NamesOfMember(*member, archivePath, archiveName);
  const std::wstring& name = names.name;
  if (!IsSelected(L"", name)) return 0;
  std::wstring tempName;
  if (MakeFreeTempName(g_Settings.szTempDir, &tempName) != 0) {
    ReportNoTempName();
    return 0;
  }
  const std::wstring extracted = g_Settings.szTempDir + tempName;
  const TempFileRegistration registered(extracted);
  const int32_t rc = api->ArchiveExtractFileW(archive, member, g_Settings.szTempDir.c_str(), tempName.c_str());
  if (!Extracted(rc)) {
    // encrypted, damaged or cut by a limit: not scanned, or not whole
    ReportNotExtracted(entry, names.wholeName);
    // The library leaves nothing behind a failed extraction; whatever is
    // under the name now was not made here and is left alone.
    if (rc != qzpack::kExtractPartial) return 0;
  }
  int result = ScanArchiveMember(extracted, entry, detection, name, containers, budget);
  if (WalkArchive(api, entry, extracted, detection, depth + 1, budget, name, containers) > 0) result = 1;
  // The member was created with mode 0600, so it is writable already.
  platform::RemoveFile(extracted);
  return result;
}

int ReplayWalk(const ArchiveRecord& walk, FileEntry* entry, std::wstring* detection);

// One member as the worker's walk met it: the lines and counts of
// HandleMember, in its order.
int ReplayMember(const MemberRecord& member, FileEntry* entry, std::wstring* detection) {
  if (!Extracted(member.extraction)) {
    ReportNotExtracted(entry, member.wholeName);
    if (member.extraction != qzpack::kExtractPartial) return 0;
  }
  int result = WriteArchiveMemberScan(member, entry, detection);
  if (ReplayWalk(member.inner, entry, detection) > 0) result = 1;
  return result;
}

// WalkArchive's lines and result for a walk made ahead.
int ReplayWalk(const ArchiveRecord& walk, FileEntry* entry, std::wstring* detection) {
  if (walk.tooDeep) {
    ReportTooDeep();
    return 0;
  }
  int result = 0;
  for (const MemberRecord& member : walk.members) {
    if (AbortConfirmed()) return 0;
    if (ReplayMember(member, entry, detection) > 0) result = 1;
  }
  if (walk.budgetEnded) {
    // Where the file's budget ran out, and the walks around it, which end
    // with it.
    if (AbortConfirmed()) return 0;
    if (walk.budgetSpentHere != FileBudget::Spent::kNo) ReportBudgetSpent(entry, walk.budgetSpentHere);
    return result;
  }
  // An abort confirmed in the last member's walk ends this one as well.
  return g_Run.fUserAbort ? 0 : result;
}

// The walk made ahead when it is of the file the main thread identified
// now, else the main thread's own walk, within the file's budget.
int WalkOuterArchive(FileEntry* entry, const std::wstring& path,
                     const std::optional<platform::FileIdentity>& identity, const ArchiveRecord* ahead,
                     std::wstring* detection) {
  if (ahead != nullptr && identity && ahead->identity && ahead->identity->Unchanged(*identity) &&
      ahead->path == path) {
    return ReplayWalk(*ahead, entry, detection);
  }
  // An abort confirmed while a worker walked it: the walk would end before
  // its first member.
  if (g_Run.fUserAbort) return 0;
  uint64_t size = 0;
  platform::File file;
  if (platform::OpenForRead(path, &file) != 0 || file.GetSize(&size) != 0) size = 0;
  file.Close();
  FileBudget budget(size);
  return WalkArchive(g_ArchiveApi, entry, path, detection, 0, &budget);
}

// The rename and delete of the archive as a whole; an archive whose finding
// came from a mailbox is left as it is. True when it was renamed (deleted).
bool RenameArchive(const platform::ActionTarget* target) {
  if (!mailboxFound) return RenameDetectedFile(target);
  WriteObjectLine(JsonLineType::kError, MSG_ERR_RENAME);
  return false;
}

bool DeleteArchive(const platform::ActionTarget* target) {
  if (!mailboxFound) return DeleteDetectedFile(target);
  WriteObjectLine(JsonLineType::kError, MSG_ERR_DELETE);
  return false;
}

}  // namespace

MemberNames NamesOfMember(const qzpack::ArchiveMemberEntry& member, const std::wstring& archivePath,
                          const std::wstring& archiveName) {
  const std::string stored(member.szName, strnlen(member.szName, sizeof member.szName));
  MemberNames names;
  names.wholeName = ShownName(platform::DecodeName(stored), archivePath, archiveName);
  names.name = ShownName(platform::DecodeName(std::string_view(stored).substr(0, kMaxMemberNameBytes)), archivePath,
                         archiveName);
  return names;
}

int ScanArchiveFile(FileEntry* entry, const ArchiveRecord* ahead) {
  // Identified before its members are read, as the actions will look for it.
  std::optional<platform::FileIdentity> identity;
  const std::optional<std::wstring> path = GetAccessPath(*entry, &identity);
  if (!path) return 0;
  std::wstring detection;
  SetJsonObject(entry->pszFullPath);
  const int result = WalkOuterArchive(entry, *path, identity, ahead, &detection);
  if (result <= 0) return result;
  platform::ActionTarget found;
  const platform::ActionTarget* target = FindActionTarget(entry, *path, identity, &found) ? &found : nullptr;
  // The actions are tried in order and independently: an archive moved into
  // quarantine is gone, so a rename or delete after it reports its error.
  if (g_Settings.nQuaMode != kQuaNone) {
    if (mailboxFound) {
      WriteObjectLine(JsonLineType::kError, MSG_MAILBOX_NOT_MOVED);
    } else {
      QuarantineFile(target, detection, g_Settings.nQuaMode);
    }
  }
  if (g_Settings.fRename && RenameArchive(target)) return 3;
  if (g_Settings.fDelete && DeleteArchive(target)) return 3;
  mailboxFound = false;
  return result;
}

int WalkArchive(ArchiveApi* api, FileEntry* entry, const std::wstring& archivePath, std::wstring* detection,
                int depth, FileBudget* budget, const std::wstring& archiveName, const ContainerChain& outer) {
  if (depth > kMaxArchiveDepth) {
    ReportTooDeep();
    return 0;
  }
  uint32_t format = 0, members = 0;
  void* archive =
      api->ArchiveOpenW(0, archivePath.c_str(), ArchiveUseList, &format, &members, &kArchiveOpenOptions);
  if (archive == nullptr) return 0;
  const ContainerChain containers = InnerChain(outer, ArchiveContainerKind(api->ArchiveGetTypeW, archive));
  qzpack::ArchiveMemberEntry* member = nullptr;
  int32_t found = api->ArchiveFindFirst(archive, &member);
  // Once any member held a reported finding the result stays 1: a clean or
  // failed member after it must not cancel the actions on the archive.
  int result = 0;
  for (;;) {
    if (AbortConfirmed()) {
      api->ArchiveCloseW(archive);
      return 0;
    }
    if (found != 0 && member != nullptr) {
      // Empty members and directories are objects too: millions of them
      // cost time as any member does.
      const FileBudget::Spent before = budget->spent();
      if (before != FileBudget::Spent::kNo || budget->Charge() != FileBudget::Spent::kNo) {
        if (before == FileBudget::Spent::kNo) ReportBudgetSpent(entry, budget->spent());
        api->ArchiveCloseW(archive);
        return result;
      }
    }
    if (found != 0 && member != nullptr && (member->dwAttributes & qzpack::kMemberNotFile) == 0) {
      if (HandleMember(api, archive, member, entry, detection, depth, budget, archivePath, archiveName,
                       containers) > 0) {
        result = 1;
      }
      if (g_Run.fUserAbort) continue;
    }
    found = api->ArchiveFindNext(archive, &member);
    if (found == 0) {
      api->ArchiveCloseW(archive);
      return result;
    }
  }
}

}  // namespace qz
