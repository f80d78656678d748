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

// A new name (the name alone) for a file to be created in `dir`: names under
// which something exists already, a file or a dangling link planted in
// advance, are passed over, since the names are predictable. 0, or 1 as
// MakeTempName fails.
int MakeFreeTempName(const std::wstring& dir, std::wstring* name);

}  // namespace qz
