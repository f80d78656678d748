// Archive recursion: every scanned file is offered to the archive library;
// its members are extracted one at a time into temporary files, scanned and
// walked in turn, down to ten levels, and an archive with a finding is
// quarantined, renamed or deleted as a whole. A walk that a worker made
// ahead (archive_record.h) is written as this walk would have written it.
#pragma once

#include <string>

#include "archive/archive_library.h"
#include "common/container_chain.h"
#include "common/file_budget.h"
#include "common/file_entry.h"
#include "scan/detection.h"

namespace qz {

struct ArchiveRecord;
struct MemberRecord;

// The deepest nesting that is opened: the file itself is level 0.
inline constexpr int kMaxArchiveDepth = 10;

// Walks the file as an archive, or writes the walk `ahead` made of it, and
// acts on it. 0 nothing found inside, 1 a finding and no rename or delete, 3
// the archive was renamed or deleted.
int ScanArchiveFile(FileEntry* entry, const ArchiveRecord* ahead);

// Walks one archive at `archivePath`: 1 when any member, at any depth, held
// a reported finding; 0 otherwise, and after a confirmed abort.
// `archiveName` is the name of the member that a nested archive's temporary
// copy stands for (empty for the file itself): a name that the library made
// from the copy's name is shown as that member's. Every member is charged to
// `budget`, the file's; once it is used up this walk and every enclosing one
// end, and one line says so. `outer` holds the kinds of the containers the
// archive itself lies in.
int WalkArchive(ArchiveApi* api, FileEntry* entry, const std::wstring& archivePath, std::wstring* detection,
                int depth, FileBudget* budget, const std::wstring& archiveName = {},
                const ContainerChain& outer = {});

// Scans one extracted member, which lies in the containers `containers`,
// and reports a finding with its own line; an emulation the scan ran is
// charged to `budget`. 1 when it reported a finding of an active category,
// else 0.
int ScanArchiveMember(const std::wstring& memberPath, FileEntry* entry, std::wstring* detection,
                      const std::wstring& memberName, const ContainerChain& containers, FileBudget* budget);

// ---- Shared by the walk and the walk made ahead -----------------------------

// Options of every open: no flags, members written through 1 MiB.
inline constexpr qzpack::ArchiveOpenOptions kArchiveOpenOptions = {0, 1048576};

inline bool Extracted(int32_t rc) { return rc == qzpack::kExtractOk || rc == qzpack::kExtractSizeUnknown; }

// How a member is shown: `name` cut to the shown length, `wholeName` uncut.
struct MemberNames {
  std::wstring name;
  std::wstring wholeName;
};
// The names of `member` of the archive at `archivePath`, which stands for
// the member `archiveName` (empty for the file itself).
MemberNames NamesOfMember(const qzpack::ArchiveMemberEntry& member, const std::wstring& archivePath,
                          const std::wstring& archiveName);

// The one place where a member's engine request is made: `path` names the
// file or the bytes scanned, `memberName` the member. False when no
// temporary name could be made for it.
bool BuildMemberRequest(const std::wstring& path, const std::wstring& memberName, OwnedRequest* owned);

// What ScanArchiveMember writes and returns, for a member that a worker
// scanned ahead.
int WriteArchiveMemberScan(const MemberRecord& member, FileEntry* entry, std::wstring* detection);

}  // namespace qz
