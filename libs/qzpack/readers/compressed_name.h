// The name of the one member of a compressed file: the file's own name less
// its compression extension ("report.txt.gz" holds "report.txt", "x.Z" holds
// "x"). A file whose name carries no such extension (a temporary copy of a
// nested member) is named by the original name the compressed data stores,
// where its format stores one, else by its own name less the last extension.
#pragma once

#include <string>
#include <string_view>

#include "readers/format_table.h"

namespace qzpack {

// `fileName` is the last component of the archive's path, as bytes;
// `storedName` the name the compressed data carries (may be empty).
std::string CompressedMemberName(std::string_view fileName, FormatId format, std::string_view storedName);

// The original name in a gzip header (the FNAME field), empty when there is
// none. `header` is the start of the file.
std::string GzipStoredName(std::string_view header);

}  // namespace qzpack
