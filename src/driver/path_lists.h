// The directories and single files named on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// At most kMaxListEntries each, in the order given; further entries are
// dropped without a message.
constexpr size_t kMaxListEntries = 79;
extern std::vector<std::wstring> TargetList;
extern std::vector<std::wstring> FileList;

// Classifies one path argument (masks, full path, file or directory) and
// returns whether it was accepted; an empty text is accepted and does nothing.
bool AddPathArg(std::wstring_view argument);
void AddTarget(const std::wstring& path);
void AddFile(const std::wstring& path);
// Releases both lists (shutdown).
void ReleasePathLists();

}  // namespace qz
