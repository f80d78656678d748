// The walk seen ahead of itself, for the workers: the directories of a
// walk are listed in walk order before the walk reaches them (a bounded
// number), and the engine scans of their selected files are queued for the
// workers (a bounded number of files), so the workers run on past the end of
// a directory into the following ones while the main thread handles each
// file in its turn. The walk then takes each listing made ahead instead of
// listing the directory again, so the workers open the files in the very
// directory that the walk's actions reach them through.
//
// After a discard of the scans ahead (an abort, a finding whose actions may
// change files), the directories listed ahead are dropped as well and listed
// again when their turn comes, so no file is judged from a listing made
// before that change.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace qz {

// Starts seeing ahead of the walk of the directory `top` (ending in '/'),
// when workers run; StopWalkAhead ends it when that walk is done.
void StartWalkAhead(const std::wstring& top);
void StopWalkAhead();
// The listing of `dir` (ending in '/') as it was made ahead: 0 with
// *handle and *first as FindFirst leaves them, or the error of that
// listing. -1 when the directory was not listed ahead: the caller lists it.
int TakeListedDirectory(const std::wstring& dir, platform::FindPtr* handle, platform::FindData* first);
// The walk is about to handle its selected file `name` of the directory it
// took last: queues the scans of the files that follow when few are queued.
void BeforeListedFile(const std::wstring& name);

}  // namespace qz
