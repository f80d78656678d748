// The directories and single files named on the command line.
#pragma once

#include <string>
#include <vector>

namespace qz {

// FileList's entry for standard input (the path argument "-"); every other
// entry is a full path.
inline constexpr wchar_t kStandardInputEntry[] = L"-";

// In the order given, as many as are named: none is ever dropped.
extern std::vector<std::wstring> TargetList;
extern std::vector<std::wstring> FileList;

void AddTarget(const std::wstring& path);
void AddFile(const std::wstring& path);
// Releases both lists (shutdown).
void ReleasePathLists();

}  // namespace qz
