// Removing a suspicious document's macros (CmdRepairFile with the scan flag
// that deletes all macros): an Office Open XML package is written anew
// without its VBA project. A compound file keeps its macros.
#pragma once

#include <cstdint>
#include <optional>

#include "match/matcher.h"
#include "qze/engine_records.h"

namespace qze {

// Scans the request's file again; when its finding is the macro heuristic's,
// removes the VBA project and returns the status (kStatusNotRepairable when
// the document's macros cannot be removed). Returns nothing when the file
// has another finding or none, which the signature repair then answers.
std::optional<uint16_t> RemoveSuspiciousMacros(Matcher* matcher, EngineCallback callback, EngineRequest* request);

}  // namespace qze
