// Recognises the kinds of file that a body signature may be limited to.
#pragma once

#include <cstdint>
#include <span>

#include "format/definition_format.h"

namespace qze {

// The set of vdf::FileTypeBit of the kinds `head` (the start of the file, as
// much of it as the first read brought) is of; kAny is always in it. PE
// needs a DOS header whose e_lfanew points at "PE\0\0" within `head`; the
// others go by their magic bytes, HTML and mail by their first markup or
// header lines, and a file whose first bytes are all printable or white
// space is also text. Without `text_kinds` the text kinds (text, HTML, mail)
// are not looked for.
uint32_t RecogniseFileTypes(std::span<const uint8_t> head, bool text_kinds);

}  // namespace qze
