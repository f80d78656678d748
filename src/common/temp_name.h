// Names of temporary files: "QZ", the process id and a run-wide sequence
// number, each as at least four lower-case hex digits, and ".QZ$".
#pragma once

#include <string>

namespace qz {

// Appends a new temporary name to `buffer`. `dir` (not empty, of any length:
// a long temporary directory must not leave every file unscanned) is where
// the name lives; null asks the system for its temporary directory. 0 on
// success, 1 on failure (the buffer is then unchanged).
int MakeTempName(const wchar_t* dir, std::wstring* buffer);

}  // namespace qz
