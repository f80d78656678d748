// Resolving, the second step of building a set: what the metadata says of
// each detection and the hash signatures' detections, by name.
#pragma once

#include <string>
#include <vector>

#include "compiler/detection_index.h"
#include "compiler/source_set.h"
#include "format/set_content.h"

namespace qze::compiler {

// The detections' records and repair recipes into *out; false with a
// message ("file:line: message") for every detection of the metadata that
// no signature names and every recipe without a signature of its kind
// (boot or body).
bool ResolveDetections(const SourceSet& sources, const DetectionIndex& index, vdf::SetContent* out,
                       std::vector<std::string>* errors);

// The signatures of `entries` with their detections; allowed hashes have
// none (`index` null).
std::vector<vdf::HashSignature> ResolveHashes(const std::vector<HashEntry>& entries, const DetectionIndex* index);

}  // namespace qze::compiler
