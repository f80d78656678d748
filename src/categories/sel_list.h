// Building the selection list with a chosen allocator, so that tests can make
// any single node allocation fail. Nodes are released with std::free.
#pragma once

#include <cstddef>

#include "categories/prefix_functions.h"

namespace qz {

using SelNodeAllocator = void* (*)(size_t count, size_t size);  // calloc-like

int32_t GetSelListWith(SelListEntry** head, SelNodeAllocator allocate);

}  // namespace qz
