// A file whose signature says it is compressed data or an archive, but which
// no family can open (cut, damaged), is not "no archive": it is read as one
// member that cannot be extracted, so the walk reports it instead of passing
// it over as a plain file.
#pragma once

#include <string_view>

#include "readers/reader_family.h"

namespace qzpack {

// The format whose signature the file's first bytes carry, kFormatNone when
// they carry none of the formats this fallback stands in for.
FormatId SignatureFormat(std::string_view head);

// Opens a file whose SignatureFormat is in the set; never bids.
extern const ReaderFamily kUnreadableFamily;

}  // namespace qzpack
