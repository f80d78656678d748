// The extensions added by masks of path arguments and the default list
// that the engine offers, each unless the selection already covers it.
#pragma once

#include <string_view>
#include <vector>

#include "common/extension_list.h"

namespace qz {

// Adds the extension unless IsSelected already accepts it.
void AddExtensionUnlessCovered(std::wstring_view extension);

// Fills ExtensionList from the engine's list when it has entries, else from
// the built-in list. Entries of 16 bytes or more are skipped.
void BuildDefaultExtensions(const std::vector<EngineExtension>& engineList);

}  // namespace qz
