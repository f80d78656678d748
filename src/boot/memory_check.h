// The search of the computer's memory for resident viruses, which the
// engine offers on the systems of the 95/98/Me family only.
#pragma once

namespace qz {

// Returns true when a detection pattern was found in memory (the exit code
// is then 2 and the run ends); does nothing where the system has no such
// memory to search.
bool CheckMemory();

}  // namespace qz
