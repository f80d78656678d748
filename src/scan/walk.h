// The walk from the targets of the command line to single files.
#pragma once

#include <optional>
#include <string>

#include "common/file_entry.h"

namespace qz {

// Scans every FileList entry in list order (no selection, no abort check).
void ScanFileList();
// Walks the directory in g_Run.szCurPath (files first, then, with fSubDirs,
// each subdirectory depth first). parent is null at the top.
void WalkDirectory(FileEntry* parent);
// The per-file dispatch: header or progress line, then the scans.
void ScanOneFile(FileEntry* entry);
// The path by which the file is opened, or nullopt when neither of its
// paths exists.
std::optional<std::wstring> GetAccessPath(const FileEntry& entry);

}  // namespace qz
