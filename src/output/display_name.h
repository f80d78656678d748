// How a name is shown on the console and in the report.
#pragma once

#include <string>
#include <string_view>

namespace qz {

// `name` with every control character (U+0000..U+001F, U+007F..U+009F) and
// every byte that is not valid UTF-8 (held as U+DC80..U+DCFF) written as
// "\xHH": no name can start a line of its own, move the terminal's cursor or
// put a lone surrogate into the UTF-16 report. Whatever is done with the
// file itself uses the name unchanged.
std::wstring DisplayName(std::wstring_view name);

}  // namespace qz
