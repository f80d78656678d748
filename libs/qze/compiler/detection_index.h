// Naming, the first step of building a set: every name that a signature
// gives is a detection, numbered in byte order of the names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/source_set.h"

namespace qze::compiler {

struct DetectionIndex {
  std::map<std::string, uint32_t> of;  // name -> detection
  std::vector<std::string> names;      // by detection
};

DetectionIndex NameDetections(const SourceSet& sources);

}  // namespace qze::compiler
