// The command line and its response files, turned into the run's settings,
// path lists and extension list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Processes args[1..]. Returns when every argument was accepted, or when
// some path arguments were rejected but at least one was accepted; otherwise
// ends the process with 100 (help), 200, 201, 202, 203, or 204 when path
// arguments were given and none of them was accepted.
void ParseOptions(const std::vector<std::wstring>& args);

// Whether an argument is an option. '-' always starts one. '/' starts one
// only when the rest holds no further '/' and no mask '*' and nothing exists
// under the argument, so that absolute paths and masks stay paths.
bool IsOptionArgument(std::wstring_view argument);

}  // namespace qz
