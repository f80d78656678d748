// Accepting body signature matches: the checks of file type and offset that
// the matcher's callback makes, for scans of the whole stream and of windows
// of a file alike.
#pragma once

#include <hs/hs.h>

#include <cstdint>
#include <optional>
#include <span>

#include "format/definitions.h"
#include "match/program_layout.h"
#include "match/subsignature_counts.h"

namespace qze {

struct BodyMatch {
  size_t body;                    // the body signature
  uint64_t end;                   // file offset just past the match
  std::optional<uint64_t> start;  // where the match starts, when known
};

// What the callback of one scan knows. Offsets the matcher reports are
// relative to `base`; a window that repeats the end of the one before it
// accepts only matches that end after `acceptAfter`, since that window saw
// the others.
struct MatchContext {
  const Definitions* defs = nullptr;
  uint32_t fileTypes = vdf::FileTypeBit(vdf::Target::kAny);  // RecogniseFileTypes
  const ProgramLayout* program = nullptr;                    // of a PE program, when the set needs it
  SubsignatureCounts* counts = nullptr;                      // where subsignature matches are counted
  uint64_t fileSize = 0;
  uint64_t base = 0;
  uint64_t acceptAfter = 0;
  // What a block scan scans (from `base` on), where literal cores are
  // confirmed; empty in a stream, which holds no literal cores.
  std::span<const uint8_t> data;
  // The earliest match so far. A match that a literal core's confirmation
  // found may end after matches still to be reported, so the scan goes on
  // until they end after it.
  std::optional<BodyMatch> found;
  std::optional<uint64_t> prefilterEnd;  // where the first prefilter match ends
};

// Whether a match of `b` that ends at `end` lies where the signature allows
// in an object of `size` bytes (`program` its layout, null for none); *start gets the match's start when it is
// known (`reported_start` counts only for signatures that report it).
bool MatchPlaceFits(const vdf::BodySignature& b, uint64_t reported_start, uint64_t end, uint64_t size,
                    const ProgramLayout* program, std::optional<uint64_t>* start);

// The matcher's callback: keeps the earliest match (Earlier) whose file type
// and start fit its signature (a literal core's only where its confirmation
// holds) and stops the scan once no earlier one can follow; counts the
// subsignatures' matches that fit and notes prefilter matches.
int OnBodyMatch(unsigned int id, unsigned long long from, unsigned long long to, unsigned int flags, void* context);

// Scans one window of the file, which starts at file offset `base`, with
// every block database of the context's set. Returns the matcher's result
// (HS_SCAN_TERMINATED after a match).
hs_error_t ScanWindow(hs_scratch_t* scratch, std::span<const uint8_t> window, uint64_t base, uint64_t accept_after,
                      MatchContext* context);

// The earlier of two matches by their end; of two that end together, the
// one of the signature that comes first in the set, so that the finding
// does not depend on the order in which the matcher reports them.
const std::optional<BodyMatch>& Earlier(const std::optional<BodyMatch>& a, const std::optional<BodyMatch>& b);

}  // namespace qze
