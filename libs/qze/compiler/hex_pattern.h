// Translates the hexadecimal body signature notation into a regular
// expression over bytes:
//   aa  a byte        ??  any byte      a?  high nibble a    ?a  low nibble a
//   *   any number of bytes             {n}  n bytes         {-n}  0 to n bytes
//   {n-}  n or more bytes               {n-m} or [n-m]  n to m bytes
//   (aa|bbcc|d?)  one of the alternatives                    !(aa|bb)  any byte but these
#pragma once

#include <string>
#include <string_view>

#include "source_set.h"

namespace qze::compiler {

// False with a message in *error when the notation is malformed, has no
// fixed bytes to match, or begins or ends with a gap.
bool TranslateHexPattern(std::string_view hex, BodyPattern* out, std::string* error);

}  // namespace qze::compiler
