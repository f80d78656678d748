// Ctrl-C and Ctrl-Break only set a flag; the scan loops ask at their next
// safe point whether the user really wants to abort.
#pragma once

namespace qz {

// 1 when the scan must stop now (g_Run.fUserAbort is then set), 0 to go on.
// With a break pending it asks the user (unless -noctrlc): the yes letter of
// the language aborts, N goes on, any other key repeats the question.
int CheckUserAbort();

// The handler of both break keys: marks a break as pending (unless -nobreak)
// and never ends the process.
void OnBreakSignal(int signal);

// The first step of a run: installs OnBreakSignal for both break keys, then
// takes the language from the environment. Returns 0.
int InitLanguageAndBreak();

}  // namespace qz
