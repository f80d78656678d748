// VBA projects inside a compound file: a storage named "VBA" that holds the
// project's "dir" stream (or its "_VBA_PROJECT" stream), and the source
// text of its modules, which the "dir" stream lists with the stream and the
// offset where each module's compressed source begins.
#pragma once

#include <cstdint>
#include <vector>

#include "checks/compound_file.h"
#include "checks/macro_heuristic.h"

namespace qze {

// The storages of the file that hold a VBA project.
std::vector<uint32_t> FindVbaStorages(const CompoundFile& file);

// What the reading of a document's macro sources may still take: bytes of
// source text, and bytes of streams read to get them (the compiled code in
// front of each source, the "dir" streams).
struct VbaBudget {
  uint64_t source;
  uint64_t read;
};

enum class VbaSourceStatus : uint8_t {
  kComplete,  // every module's source was read
  kPartial,   // the budget ran out, or a module could not be read: what was read is judged
};

// Reads the source of every module of the project in `storage` into
// *traits, within *budget (which shrinks by what was read). Stops early once
// the traits are suspicious.
VbaSourceStatus ReadVbaSources(const CompoundFile& file, uint32_t storage, VbaBudget* budget, MacroTraits* traits);

}  // namespace qze
