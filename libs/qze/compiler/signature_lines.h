// The published one-line text formats of signatures:
//   hash: <MD5, SHA-1 or SHA-256 in hex>:<file size or *>:<name>[:<level>]
//   body: <name>:<target>:<offset>:<hex pattern>[:<level>[:<level>]]
// Targets: 0 any file, 1 PE programs, 6 ELF programs, boot the 512-byte
// first sector of a disk or partition. Offsets of the
// pattern's first byte: * anywhere, n exactly, n,m from n to n+m, EOF-n and
// EOF-n,m counted back from the end. Trailing levels name the engine
// generations a line was written for; every generation reads them here.
#pragma once

#include <string>
#include <string_view>

#include "source_set.h"

namespace qze::compiler {

// Each returns false with a message in *error for a line it cannot read.
bool ParseHashLine(std::string_view line, HashEntry* out, std::string* error);
bool ParseBodyLine(std::string_view line, BodyEntry* out, std::string* error);

// The name a signature reports: 1 to 255 printable bytes.
bool IsValidDetectionName(std::string_view name);

}  // namespace qze::compiler
