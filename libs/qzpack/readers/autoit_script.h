// A compiled AutoIt script's text, written into a member sink from the
// content of its entry: UTF-16 text as UTF-8, and the new form's tokens
// turned back into lines of source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "readers/member_sink.h"

namespace qzpack {

// Fills a buffer with up to `size` bytes of an entry's content: short only
// at its end or on a failure.
using Au3Content = std::function<size_t(uint8_t* out, size_t size)>;

// UTF-16LE text (a byte order mark dropped) as UTF-8. A kExtract* code.
int32_t WriteUtf16Script(const Au3Content& content, MemberSink* sink);

// The token stream of the new form: a 32-bit count of lines, then tokens,
// each an opcode byte and its operand, a line ended by 0x7F. Written as
// text: the tokens of a line joined by spaces, lines ended by CR LF;
// keywords, names and macros as stored (upper case), strings quoted,
// numbers in decimal. A kExtract* code: kExtractDamaged for an unknown
// opcode or content that ends before the last line.
int32_t WriteTokenisedScript(const Au3Content& content, MemberSink* sink);

}  // namespace qzpack
