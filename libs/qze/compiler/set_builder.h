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
  // confirmation of the rest (literal_core.h), exact patterns as literals,
  // both in literal databases; false: every pattern whole, in databases of
  // expressions.
  bool literalCores = true;
  // A block database of more patterns is compiled in parts of at most this
  // many: the matcher's literal search slows down sharply beyond about this
  // many patterns in one database (to about a third of its speed at 170,000
  // against 100,000 on the machines of this project).
  size_t blockDatabasePatterns = 128 * 1024;
};

// How the body patterns were matched: by a literal factor and its
// confirmation, as exact bytes alone (both in the literal databases), or
// whole (in the block database of expressions, the stream database), and
// the serialised size of the databases of whole patterns, their cost.
struct BuildStats {
  size_t factored = 0, exact = 0, whole = 0;
  size_t wholeDatabaseBytes = 0;
};

// False with messages ("file:line: message" where a line is to blame) in
// *errors when the set cannot be built. *stats, when given, gets how the
// patterns were matched.
bool BuildDefinitionSet(const SourceSet& sources, BuiltSet* out, std::vector<std::string>* errors,
                        const BuildOptions& options = {}, BuildStats* stats = nullptr);

}  // namespace qze::compiler
