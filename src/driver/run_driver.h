// The order of a run: start-up, the scan phase or the list mode, shutdown.
#pragma once

#include <string>
#include <vector>

namespace qz {

// Runs the program with its arguments (args[0] is the invocation name) and
// returns the exit code. Errors that make the run impossible end the process
// at once with their exit code.
int RunProgram(const std::vector<std::wstring>& args);

}  // namespace qz
