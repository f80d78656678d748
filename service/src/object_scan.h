// The scan of one file as `qzcls -z` scans it: the engine on the file
// (packed programs unpacked, the default selection of categories), then
// the archive library on it, members extracted one at a time into the
// temporary directory and scanned in turn down to ten levels. A finding is
// reported when its category is active in the default selection, as the
// program reports it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive_library.h"
#include "definitions.h"

namespace qz::service {

struct ScanOutcome {
  std::vector<std::string> found;  // detection names, first found first
  std::string error;               // not empty: the file could not be scanned
};

struct ObjectScanner {
  std::shared_ptr<const DefinitionSet> definitions;
  const ArchiveLibrary* archives = nullptr;  // null: archives not opened
};

// The deepest nesting that is opened: the file itself is level 0.
inline constexpr int kMaxArchiveDepth = 10;

// Scans the file at `path` (a name the daemon opens with its own rights).
// With `allMatches` every finding of the file and its members is listed,
// otherwise the scan stops at the first.
ScanOutcome ScanObject(const ObjectScanner& scanner, const std::wstring& path, bool allMatches);

// Builds the selection of categories that findings are reported for (once,
// before any scan). False when memory runs out.
bool PrepareCategorySelection();

}  // namespace qz::service
