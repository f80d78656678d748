/*
 * Decides which raw reports of the matcher count as matches of a body signature. ScanWindow runs
 * the block databases over one window, and OnBodyMatch tests each report's file type, confirms
 * literal cores, checks the place with MatchPlaceFits and keeps the earliest match in the
 * MatchContext. That context is carried from database to database and window to window, so an
 * early match shortens the scans after it.
 */
#include "match/body_match.h"

#include <algorithm>

#include "match/core_confirmation.h"

namespace qze {
namespace {

// Both ends count: first 100 and range 16 take starts 100 to 116. Subtracting after the comparison
// avoids the overflow that first + range could run into.
bool StartInRange(uint64_t start, uint64_t first, uint64_t range) {
  return start >= first && start - first <= range;
}

// The offsets that count from the program's entry point or sections.
bool StartFitsProgram(const vdf::BodySignature& b, const ProgramLayout* program, uint64_t start) {
  if (!program) return false;
  const auto& sections = program->sections;
  switch (b.offsetKind) {
    case vdf::OffsetKind::kEntryPoint: {
      if (!program->entry) return false;
      const uint64_t first = *program->entry + b.offset;  // the offset is two's complement
      // A sum that wrapped below zero shows up as a value above the entry: entry 8 with offset -16
      // gives 2^64 - 8, which lies before the file and fits nothing. Entry 0x400 gives 0x3F0.
      const bool before_file = b.offset > UINT64_MAX / 2 && first > *program->entry;
      return !before_file && StartInRange(start, first, b.range);
    }
    case vdf::OffsetKind::kSectionStart:
      return b.section < sections.size() && StartInRange(start, sections[b.section].offset + b.offset, b.range);
    case vdf::OffsetKind::kLastSection:
      return !sections.empty() && StartInRange(start, sections.back().offset + b.offset, b.range);
    case vdf::OffsetKind::kSectionWhole:
      // An empty section is ruled out first, since size - 1 would wrap and let every later start
      // through.
      return b.section < sections.size() && sections[b.section].size > 0 &&
             StartInRange(start, sections[b.section].offset, sections[b.section].size - 1);
    default: return false;
  }
}

// A version information signature: its match lies within one of the
// program's strings and starts at its key.
bool FitsVersionString(const ProgramLayout* program, uint64_t start, uint64_t end) {
  if (!program) return false;
  const auto& strings = program->versionStrings;
  // The binary search relies on the strings being sorted by offset.
  const auto it =
      std::lower_bound(strings.begin(), strings.end(), start,
                       [](const ProgramLayout::VersionString& s, uint64_t at) { return s.offset < at; });
  return it != strings.end() && it->offset == start && end <= it->end;
}

}  // namespace

bool MatchPlaceFits(const vdf::BodySignature& b, uint64_t reported_start, uint64_t end, uint64_t size,
                    const ProgramLayout* program, std::optional<uint64_t>* start) {
  start->reset();
  // Without a reported start or a usable fixed length the start stays unset, and then only
  // kAnywhere can fit.
  if (b.flags & vdf::kBodyReportsStart) {
    *start = reported_start;
  } else if (b.length != 0 && end >= b.length) {
    *start = end - b.length;
  }
  switch (b.offsetKind) {
    case vdf::OffsetKind::kAnywhere: return true;
    case vdf::OffsetKind::kFromStart: return *start && StartInRange(**start, b.offset, b.range);
    case vdf::OffsetKind::kFromEnd:
      // Size 1000, offset 100 and range 20 take starts 900 to 920; an offset beyond the size would
      // wrap and is refused.
      return *start && b.offset <= size && StartInRange(**start, size - b.offset, b.range);
    case vdf::OffsetKind::kVersionInfo: return *start && FitsVersionString(program, **start, end);
    default: return *start && StartFitsProgram(b, program, **start);
  }
}

int OnBodyMatch(unsigned int id, unsigned long long from, unsigned long long to, unsigned int, void* context) {
  auto* m = static_cast<MatchContext*>(context);
  const uint64_t reported_end = m->base + to;
  // Matches come in the order of their ends, and a confirmed match ends
  // where its core does or later.
  if (m->found && reported_end > m->found->end) return 1;
  // Ids from bodies.size() up belong to prefilters, which are no findings: just their earliest end
  // is noted, to tell where the stream has to start.
  if (id >= m->defs->bodies.size()) {
    if (reported_end > m->acceptAfter && id - m->defs->bodies.size() < m->defs->prefilters) {
      m->prefilterEnd = std::min(m->prefilterEnd.value_or(reported_end), reported_end);
    }
    return 0;
  }
  const vdf::BodySignature& b = m->defs->bodies[id];
  if (!(m->fileTypes & vdf::FileTypeBit(b.target))) return 0;
  uint64_t end = reported_end, reported_start = m->base + from;
  if (b.flags & vdf::kBodyConfirmed) {
    const auto match = vdf::ConfirmCore(m->defs->confirmations[b.confirmation], m->data, to);
    if (!match) return 0;
    end = m->base + match->end;
    reported_start = m->base + match->start;
  }
  // Tested after the confirmation, which can move the end past the overlap: a core seen in the
  // previous window may only now have the bytes after it.
  if (end <= m->acceptAfter) return 0;
  std::optional<uint64_t> start;
  if (!MatchPlaceFits(b, reported_start, end, m->fileSize, m->program, &start)) return 0;
  if (b.flags & vdf::kBodySubsignature) {
    if (m->counts) m->counts->Add(id);
    return 0;
  }
  const std::optional<BodyMatch> match = BodyMatch{id, end, start};
  m->found = Earlier(m->found, match);
  return 0;
}

hs_error_t ScanWindow(hs_scratch_t* scratch, std::span<const uint8_t> window, uint64_t base, uint64_t accept_after,
                      MatchContext* context) {
  context->base = base;
  context->acceptAfter = accept_after;
  context->data = window;
  hs_error_t result = HS_SUCCESS;
  // A database that stopped at its match leaves the next to look for an
  // earlier one; the callback stops that one at the end of the match found.
  for (const auto& db : context->defs->blockDatabases) {
    const hs_error_t rc = hs_scan(db.get(), reinterpret_cast<const char*>(window.data()),
                                  static_cast<unsigned int>(window.size()), 0, scratch, OnBodyMatch, context);
    if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED) return rc;
    if (rc == HS_SCAN_TERMINATED) result = rc;
  }
  return result;
}

const std::optional<BodyMatch>& Earlier(const std::optional<BodyMatch>& a, const std::optional<BodyMatch>& b) {
  if (!a) return b;
  if (!b) return a;
  // Two matches ending at 500 with bodies 3 and 7 give body 3. The result refers to one of the
  // arguments and must not outlive them.
  return b->end < a->end || (b->end == a->end && b->body < a->body) ? b : a;
}

}  // namespace qze
