// Repair: applies a detection's recipe to the infected file. The cleaned
// content is written to a temporary file first and then replaces the
// original in one step, so a failed repair leaves the original as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "format/definitions.h"
#include "match/matcher.h"
#include "qze/engine_records.h"

namespace qze {

// A range of the original file that goes into the cleaned file.
struct Piece {
  uint64_t offset;
  uint64_t length;
};

// The cleaned file as pieces of the original, in order; false when the
// recipe does not fit a match at `match_start` in a file of `file_size`.
bool PlanRepair(const vdf::RepairRecipe& recipe, uint64_t match_start, uint64_t file_size,
                std::vector<Piece>* plan);

// The cleaned file for the finding of a scan; false when it cannot be
// repaired: no body match with a known start, no recipe, or one that does
// not fit the file.
bool PlanFinding(const Definitions& defs, const ScanOutcome& outcome, std::vector<Piece>* plan);

// Scans the request's file again and repairs what it finds. The temporary
// name comes from the program's callback (CbTempName) and is given back with
// CbFreeTempName; the request's own pszTempName is left as it came. Returns
// kStatusOk or the status: kStatusCannotOpen, kStatusReadError,
// kStatusWriteError (the original could not be replaced), kStatusTempCreate,
// kStatusTempRead, kStatusTempWrite, kStatusNotRepairable.
uint16_t RepairFile(const Definitions& defs, Matcher* matcher, EngineCallback callback, EngineRequest* request);

}  // namespace qze
