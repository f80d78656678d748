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

// Empty when the matcher can compile the body signature's pattern (as a
// subsignature, or as an ordinary signature without a repair recipe),
// judged from the pattern's form alone, else why not ("the matcher cannot
// compile this pattern: ..."). Patterns it accepts here may still be
// refused when compiled; the set builder then tries their smaller forms.
std::string MatcherRefusal(const BodyEntry& entry, bool subsignature);

struct BuildOptions {
  // Patterns with a literal core are compiled as their core and a
  // confirmation of the rest (literal_core.h); false: every pattern whole.
  bool literal_cores = true;
  // A block database of more patterns is compiled in parts of at most this
  // many: the matcher's literal search slows down sharply beyond about this
  // many patterns in one database (to about a third of its speed at 170,000
  // against 100,000 on the machines of this project).
  size_t block_database_patterns = 128 * 1024;
};

// False with messages ("file:line: message" where a line is to blame) in
// *errors when the set cannot be built.
bool BuildDefinitionSet(const SourceSet& sources, BuiltSet* out, std::vector<std::string>* errors,
                        const BuildOptions& options = {});

}  // namespace qze::compiler
