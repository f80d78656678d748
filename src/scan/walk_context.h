// What the run driver hands the walk of its run: the scans ahead of the
// walk, which the driver owns, and the archive recursion, which lives in a
// room above the walk's.
#pragma once

#include "common/file_entry.h"

namespace qz {

class ParallelScan;
struct ArchiveRecord;

// The archive recursion of one scanned file, with the walk a worker made of
// it ahead when there is one: 0 nothing found inside, 1 a finding, 3 the
// file was renamed or deleted as an archive.
using ArchiveHandler = int (*)(FileEntry* entry, const ArchiveRecord* ahead);

struct WalkContext {
  // The scans ahead of the walk on worker threads; null: the main thread
  // scans every file itself.
  ParallelScan* parallel = nullptr;
  // Offered every scanned file; null when archives are not scanned.
  ArchiveHandler scanArchive = nullptr;
};

}  // namespace qz
