/*
 * Collects the signature names in a sorted map, which merges duplicates, and numbers them
 * afterwards.
 */
#include "compiler/detection_index.h"

namespace qze::compiler {

DetectionIndex NameDetections(const SourceSet& sources) {
  DetectionIndex index;
  for (const auto& h : sources.hashes) index.of.emplace(h.name, 0);
  for (const auto& b : sources.bodies) index.of.emplace(b.name, 0);
  for (const auto& h : sources.sectionHashes) index.of.emplace(h.name, 0);
  for (const auto& h : sources.importHashes) index.of.emplace(h.name, 0);
  for (const auto& l : sources.logicals) index.of.emplace(l.name, 0);
  // Numbers wait until all names are in: "B", "A", "B" give A = 0 and B = 1, and names[of[n]] is
  // n.
  for (auto& [name, i] : index.of) {
    i = static_cast<uint32_t>(index.names.size());
    index.names.push_back(name);
  }
  return index;
}

}  // namespace qze::compiler
