// Laying out, the last step of building a set: its content in the sections
// of one payload, and the header that the files of the set share.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/source_set.h"
#include "format/definition_format.h"
#include "format/set_content.h"

namespace qze::compiler {

struct BuiltSet {
  vdf::Header header;  // part fields left for the writer
  std::vector<uint8_t> payload;
};

// Takes `content` (leaving it empty) into the payload: the section table,
// then each section the table's rows give, in their order, 8-byte aligned.
// The header gets the version, date and FUP of `meta`, which has a version
// and a date, and the payload's size and digest.
void LayOutSet(vdf::SetContent* content, const Metadata& meta, BuiltSet* out);

}  // namespace qze::compiler
