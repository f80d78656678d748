// Archive recursion: every scanned file is offered to the archive library;
// its members are extracted one at a time into temporary files, scanned and
// walked in turn, down to ten levels, and an archive with a finding is
// quarantined, renamed or deleted as a whole.
#pragma once

#include <string>

#include "archive/archive_library.h"
#include "archive/file_budget.h"
#include "common/container_chain.h"
#include "common/file_entry.h"

namespace qz {

// The deepest nesting that is opened: the file itself is level 0.
inline constexpr int kMaxArchiveDepth = 10;

// Walks the file as an archive and acts on it. 0 nothing found inside, 1 a
// finding and no rename or delete, 3 the archive was renamed or deleted.
int ScanArchiveFile(FileEntry* entry);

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
// and reports a finding with its own line. 1 when it reported a finding of
// an active category, else 0.
int ScanArchiveMember(const std::wstring& memberPath, FileEntry* entry, std::wstring* detection,
                      const std::wstring& memberName, const ContainerChain& containers);

}  // namespace qz
