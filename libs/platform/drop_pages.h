// Internal to the platform layer: handing memory pages back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::platform {

// Drops the pages wholly inside [at, at + length) from the process's
// memory: a file's pages are read again from its cache when next used, an
// anonymous page reads as zeros. Advice only: a page that stays is merely
// memory not given back.
void DropPages(const uint8_t* at, size_t length);

}  // namespace qz::platform
