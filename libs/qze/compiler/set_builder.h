// Builds a definition set from what the sources said: names resolved into
// detections, hash signatures sorted for lookup by size, body signatures
// compiled into one streaming matcher database and serialised, all laid out
// in the payload sections of the definition format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "definition_format.h"
#include "source_set.h"

namespace qze::compiler {

struct BuiltSet {
  vdf::Header header;  // part fields left for the writer
  std::vector<uint8_t> payload;
};

// False with messages ("file:line: message" where a line is to blame) in
// *errors when the set cannot be built.
bool BuildDefinitionSet(const SourceSet& sources, BuiltSet* out, std::vector<std::string>* errors);

}  // namespace qze::compiler
