// Builds a definition set from what the sources said, in four steps: naming
// the detections (detection_index.h); resolving what the metadata and the
// hash signatures say of them (detection_resolver.h); emitting the records
// of the logical and body signatures and the matcher databases, compiled
// and serialised (here); laying it all out in the sections of the
// definition format (set_layout.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/set_layout.h"
#include "compiler/source_set.h"
#include "format/definition_format.h"

namespace qze::compiler {

// Empty when the matcher can compile the body signature's pattern (as a
// subsignature, or as an ordinary signature without a repair recipe),
// judged from the pattern's form alone, else why not ("the matcher cannot
// compile this pattern: ..."). Patterns it accepts here may still be
// refused when compiled; the set builder then tries their smaller forms.
std::string MatcherRefusal(const BodyEntry& entry, bool subsignature);

struct BuildOptions {
  // Patterns with a literal core are compiled as their core and a
  // confirmation of the rest (literal_core.h); false: every pattern whole.
  bool literalCores = true;
  // A block database of more patterns is compiled in parts of at most this
  // many: the matcher's literal search slows down sharply beyond about this
  // many patterns in one database (to about a third of its speed at 170,000
  // against 100,000 on the machines of this project).
  size_t blockDatabasePatterns = 128 * 1024;
};

// False with messages ("file:line: message" where a line is to blame) in
// *errors when the set cannot be built.
bool BuildDefinitionSet(const SourceSet& sources, BuiltSet* out, std::vector<std::string>* errors,
                        const BuildOptions& options = {});

}  // namespace qze::compiler
