// Translates the hexadecimal body signature notation into a regular
// expression over bytes:
//   aa  a byte        ??  any byte      a?  high nibble a    ?a  low nibble a
//   *   any number of bytes             {n}  n bytes         {-n}  0 to n bytes
//   {n-}  n or more bytes               {n-m} or [n-m]  n to m bytes
//   (aa|bbcc|d?)  one of the alternatives                    !(aa|bb)  any byte but these
//   (B)  a word boundary                (W)  a byte that is no letter or digit
#pragma once

#include <string>
#include <string_view>

#include "compiler/source_set.h"

namespace qze::compiler {

// False with a message in *error when the notation is malformed, has no
// fixed bytes to match, or begins or ends with a gap. With `unsupported`,
// a notation of the published format that the matcher cannot express
// ((L), negated alternatives of several bytes, gaps inside alternatives)
// sets it true beside the message.
bool TranslateHexPattern(std::string_view hex, BodyPattern* out, std::string* error,
                         bool* unsupported = nullptr);

}  // namespace qze::compiler
