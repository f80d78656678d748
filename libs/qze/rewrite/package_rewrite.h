// A copy of an Office Open XML package without its VBA project, written
// with libarchive, for macro removal.
#pragma once

#include "checks/byte_source.h"
#include "platform/file_io.h"
#include "rewrite/file_rewrite.h"

namespace qze {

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
