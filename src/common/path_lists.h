// The directories and single files named on the command line.
#pragma once

#include <string>
#include <vector>

namespace qz {

// At most kMaxListEntries each, in the order given; further entries are
// dropped without a message.
constexpr size_t kMaxListEntries = 79;
extern std::vector<std::wstring> TargetList;
extern std::vector<std::wstring> FileList;

void AddTarget(const std::wstring& path);
void AddFile(const std::wstring& path);
// Releases both lists (shutdown).
void ReleasePathLists();

}  // namespace qz
