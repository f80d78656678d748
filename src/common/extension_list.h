// The extensions that select files while not every file is scanned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// In order of insertion, free of duplicates (compared without regard to
// case); '?' and '*' are wildcards (matched by MatchMask).
extern std::vector<std::wstring> ExtensionList;

// "*" switches on fAllFiles and adds nothing; any other text is appended
// unless an equal entry exists.
void AddExtension(std::wstring_view extension);

// One entry of the engine's default extension list, in its byte encoding.
struct EngineExtension {
  std::string bytes;
};

}  // namespace qz
