// The walk from the targets of the command line to single files.
#pragma once

#include "common/file_entry.h"
#include "scan/walk_context.h"

namespace qz {

// Scans every FileList entry in list order (no selection, no abort check).
void ScanFileList(const WalkContext& walk);
// Walks the directory in g_Run.szCurPath (files first, then, with fSubDirs,
// each subdirectory depth first). parent is null at the top.
void WalkDirectory(const WalkContext& walk, FileEntry* parent);
// The per-file dispatch: header or progress line, then the scans.
void ScanOneFile(const WalkContext& walk, FileEntry* entry);
// Offers a scanned file or stream to the archive recursion, when archives
// are scanned; its result (0 when not offered). The actions on an archive
// with a finding may put files into the tree (a quarantine file, the
// renamed archive), so what was listed and scanned ahead is dropped then,
// as after a finding in a file itself.
int OfferToArchiveRecursion(const WalkContext& walk, FileEntry* entry);

}  // namespace qz
