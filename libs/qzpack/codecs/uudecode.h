// uuencoded blocks: the "begin <mode> <name>" line that opens one, and the
// decoding of its lines (each a length character, then groups of four
// characters carrying three bytes; a line of length 0 or "end" closes it).
#pragma once

#include <string>
#include <string_view>

namespace qzpack {

// True when `line` opens a block: "begin", an octal mode of three or four
// digits, a name. The name (without line end) goes to *name.
bool ParseUuBegin(std::string_view line, std::string* name);

enum class UuLine { kData, kEnd, kBad };
// Decodes one line of a block (its line end already removed), appending its
// bytes to *out. kEnd for the closing line, kBad for a line that is no
// uuencoded data (the block is damaged there).
UuLine DecodeUuLine(std::string_view line, std::string* out);

}  // namespace qzpack
