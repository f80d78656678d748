// Where the data appended to a Windows program begins: installers keep
// their files there, after the program's sections.
#pragma once

#include <cstdint>

#include "platform/random_access_file.h"

namespace qzpack {

// The largest end of a section's raw data (at least the end of the section
// table); 0 when the file is no Windows program.
uint64_t SectionsEnd(const qz::platform::RandomAccessFile& file, uint64_t size);

}  // namespace qzpack
