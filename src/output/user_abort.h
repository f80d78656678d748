// Ctrl-C and Ctrl-Break only set a flag; the scan loops ask at their next
// safe point whether the user really wants to abort.
#pragma once

namespace qz {

// 1 when the scan must stop now (g_Run.fUserAbort is then set), 0 to go on.
int CheckUserAbort();

}  // namespace qz
