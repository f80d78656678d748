// Office Open XML documents: zip packages of parts, read and written with
// libarchive. Whether a package holds a VBA project, the project's bytes for
// the macro heuristic, and a copy of the package without the project.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "byte_source.h"
#include "file_rewrite.h"
#include "platform/file_io.h"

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

// Writes the package in `source` into `out` without its VBA project: the
// project parts, their relationships and the parts only they point at, with
// the relationships to them and their content types taken out of the XML
// parts. Returns kStatusReadError (the file could not be read),
// kStatusTempWrite (`out` could not be written) or kStatusNotRepairable
// (the zip cannot be unpacked, has no VBA project, has an XML part too large
// to edit or a member whose name cannot be read, or unpacks to more than
// 1 GiB).
RewriteFailure WritePackageWithoutMacros(const ByteSource& source, qz::platform::File* out);

}  // namespace qze
