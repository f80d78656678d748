// Path arguments of the command line, sorted into the path lists.
#pragma once

#include <string_view>

namespace qz {

// Classifies one path argument (masks, full path, file or directory) and
// returns whether it was accepted; an empty text is accepted and does nothing.
bool AddPathArg(std::wstring_view argument);

}  // namespace qz
