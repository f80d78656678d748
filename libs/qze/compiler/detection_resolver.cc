/*
 * Fills the detection records from the metadata and ties hash signatures to detections, both
 * through the numbers that NameDetections gave. A bad metadata entry adds an error and the loop
 * goes on, so one run reports them all.
 */
#include "compiler/detection_resolver.h"

#include <algorithm>

namespace qze::compiler {

bool ResolveDetections(const SourceSet& sources, const DetectionIndex& index, vdf::SetContent* out,
                       std::vector<std::string>* errors) {
  // `errors` may already hold messages from earlier work; only new ones make this call fail.
  const size_t errors_before = errors->size();
  // Sized for every name up front, so a detection without metadata keeps a default record.
  out->detections.assign(index.names.size(), vdf::Detection{});
  out->recipes.clear();
  for (const auto& [detection_name, d] : sources.metadata.detections) {
    // A reference of its own: clang 14 cannot capture a structured binding
    // in a lambda.
    const std::string& name = detection_name;
    const auto it = index.of.find(name);
    if (it == index.of.end()) {
      errors->push_back(MessageAt(d.where, "no signature is named " + name));
      continue;
    }
    vdf::Detection& det = out->detections[it->second];
    det.type = d.type;
    det.flags = static_cast<uint8_t>((d.suspicious ? vdf::kDetectionSuspicious : 0) |
                                     (d.remnant ? vdf::kDetectionRemnant : 0) |
                                     (d.knownBoot ? vdf::kDetectionKnownBoot : 0));
    if (!d.recipe) continue;
    // A boot sector is repaired by a boot recipe, a file by the others.
    const bool boot_recipe = d.recipe->kind == vdf::RecipeKind::kBootRestore;
    // Only body signatures count here. A boot recipe for a name whose body signatures all target
    // files is an error, as is a file recipe for a name with boot ones alone.
    if (std::none_of(sources.bodies.begin(), sources.bodies.end(), [&name = name, boot_recipe](const BodyEntry& b) {
          return b.name == name && (b.target == vdf::Target::kBoot) == boot_recipe;
        })) {
      errors->push_back(MessageAt(
          d.where, std::string("a repair needs a ") + (boot_recipe ? "boot" : "body") + " signature of " + name));
      continue;
    }
    det.recipe = static_cast<uint32_t>(out->recipes.size());
    out->recipes.push_back(*d.recipe);
  }
  return errors->size() == errors_before;
}

std::vector<vdf::HashSignature> ResolveHashes(const std::vector<HashEntry>& entries, const DetectionIndex* index) {
  std::vector<vdf::HashSignature> hashes;
  hashes.reserve(entries.size());
  for (const auto& h : entries) {
    hashes.push_back(h.signature);
    // `at` throws for an unknown name, so the index must have been built from sources that include
    // these entries.
    hashes.back().detection = index ? index->of.at(h.name) : 0;
  }
  return hashes;
}

}  // namespace qze::compiler
