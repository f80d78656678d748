// What the run driver hands the walk of its run: the parts of a file's
// handling that live above the walk's room.
#pragma once

#include "common/file_entry.h"

namespace qz {

// The archive recursion of one scanned file: 0 nothing found inside, 1 a
// finding, 3 the file was renamed or deleted as an archive.
using ArchiveHandler = int (*)(FileEntry* entry);

struct WalkContext {
  // Offered every scanned file; null when archives are not scanned.
  ArchiveHandler scanArchive = nullptr;
};

}  // namespace qz
