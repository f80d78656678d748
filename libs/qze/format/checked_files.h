// Definition files whose digest has been checked, remembered between runs
// in the user's cache folder, so that loading an unchanged mapped file
// costs no pass over its payload. A file is known by its stamp (device,
// inode, size, modification and change times) and its whole header: a
// write in place, even one that sets the modification time back, changes
// the stamp, and the file is checked in full again.
#pragma once

#include <span>

#include "platform/mapped_file.h"

namespace qze {

// Whether a file of this stamp and these header bytes passed its digest
// check before.
bool WasChecked(const qz::platform::FileStamp& stamp, std::span<const uint8_t> header);

// Remembers that it passed; a cache that cannot be written is left alone.
void RememberChecked(const qz::platform::FileStamp& stamp, std::span<const uint8_t> header);

}  // namespace qze
