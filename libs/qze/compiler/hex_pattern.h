// Translates the hexadecimal body signature notation into a regular
// expression over bytes:
//   aa  a byte        ??  any byte      a?  high nibble a    ?a  low nibble a
//   *   any number of bytes             {n}  n bytes         {-n}  0 to n bytes
//   {n-}  n or more bytes               {n-m} or [n-m]  n to m bytes
//   (aa|bbcc|d?)  one of the alternatives                    !(aa|bb)  any byte but these
//   !(aabb|ccdd)  any two bytes but these (alternatives of one length)
//   (B)  a word boundary                (W)  a byte that is no letter or digit
//   a gap {0} (or {-0}) between two parts joins them
#pragma once

#include <string>
#include <string_view>

#include "compiler/source_set.h"

namespace qze::compiler {

// How the written bytes are matched: as they are, or each byte followed by
// a zero byte (the wide form of ASCII text: wildcards `??` and gaps stay as
// they are, so they may cover an odd number of bytes); with `fullword`, the
// match is delimited by bytes that are no ASCII letters or digits, or by
// the ends of the data. Beside the pattern's first and last byte the matcher
// tells the kinds of [0-9A-Za-z_] apart, so `_` counts as a letter there,
// and in the wide form the start is checked against the byte before it
// alone (the zero byte of a wide character before it passes).
struct HexForm {
  bool wide = false;
  bool fullword = false;
};

// False with a message in *error when the notation is malformed, has no
// fixed bytes to match, or begins with a gap. A gap at the end asks that its
// fewest bytes follow the rest. With `unsupported`,
// a notation of the published format that the matcher cannot express
// ((L), negated alternatives of different lengths, gaps inside alternatives, a
// full word whose first or last byte may be a letter or not) sets it true
// beside the message.
bool TranslateHexPattern(std::string_view hex, BodyPattern* out, std::string* error, bool* unsupported = nullptr,
                         HexForm form = {});

}  // namespace qze::compiler
