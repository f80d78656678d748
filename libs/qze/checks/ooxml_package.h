// Office Open XML documents: zip packages of parts, read with libarchive.
// Whether a package holds a VBA project, and the project's bytes for the
// macro heuristic (the copy without the project: rewrite/package_rewrite.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "checks/byte_source.h"

namespace qze {

// True when `head` starts with a zip member header.
bool IsZipFile(std::span<const uint8_t> head);

// True when `bytes` hold the name of a package's content types part, which
// a zip keeps in the clear in the part's header and in its directory: a zip
// that does not name it is no package and need not be listed.
bool NamesContentTypes(std::span<const uint8_t> bytes);

struct PackageMacros {
  bool vba = false;  // a package (it has a content types part) with a VBA project part
  // The VBA project parts that could be unpacked within the limit, when
  // asked for.
  std::vector<std::vector<uint8_t>> projects;
};

// Lists the package in `source`; with `read_projects` also unpacks its VBA
// project parts, up to `limit` bytes for all together. False when the file
// cannot be listed as a zip (then nothing is judged).
bool ReadPackageMacros(const ByteSource& source, bool read_projects, uint64_t limit, PackageMacros* out);

}  // namespace qze
