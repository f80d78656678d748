// The walk from the targets of the command line to single files.
#pragma once

#include "common/file_entry.h"

namespace qz {

// Scans every FileList entry in list order (no selection, no abort check).
void ScanFileList();
// Walks the directory in g_Run.szCurPath (files first, then, with fSubDirs,
// each subdirectory depth first). parent is null at the top.
void WalkDirectory(FileEntry* parent);
// The per-file dispatch: header or progress line, then the scans.
void ScanOneFile(FileEntry* entry);

}  // namespace qz
