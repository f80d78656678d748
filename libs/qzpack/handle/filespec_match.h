// Matching of a name against a name pattern with '*' (any run of
// characters) and '?' (any one character), letters without regard to case.
#pragma once

#include <string_view>

namespace qzpack {

bool MatchesFilespec(std::wstring_view spec, std::wstring_view name);

}  // namespace qzpack
