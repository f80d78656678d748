#include "matcher.h"

#include "engine_records.h"
#include "file_type.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace qze {
namespace {

struct MatchContext {
  const Definitions* defs;
  vdf::Target file_type;
  uint64_t file_size;
  ScanOutcome* out;
};

bool StartInRange(uint64_t start, uint64_t first, uint64_t range) {
  return start >= first && start - first <= range;
}

// Accepts the first match whose file type and start offset fit its
// signature, and stops the scan there.
int OnMatch(unsigned int id, unsigned long long from, unsigned long long to, unsigned int,
            void* context) {
  auto* m = static_cast<MatchContext*>(context);
  if (id >= m->defs->bodies.size()) return 0;
  const vdf::BodySignature& b = m->defs->bodies[id];
  if (b.target != vdf::Target::kAny && b.target != m->file_type) return 0;
  std::optional<uint64_t> start;
  if (b.flags & vdf::kBodyReportsStart) {
    start = from;
  } else if (b.length != 0 && to >= b.length) {
    start = to - b.length;
  }
  switch (b.offset_kind) {
    case vdf::OffsetKind::kAnywhere: break;
    case vdf::OffsetKind::kFromStart:
      if (!start || !StartInRange(*start, b.offset, b.range)) return 0;
      break;
    case vdf::OffsetKind::kFromEnd:
      if (!start || b.offset > m->file_size ||
          !StartInRange(*start, m->file_size - b.offset, b.range)) {
        return 0;
      }
      break;
  }
  m->out->found = true;
  m->out->detection = b.detection;
  m->out->body = id;
  m->out->match_start = start;
  return 1;
}

}  // namespace

Matcher::~Matcher() {
  if (stream_) hs_close_stream(stream_, nullptr, nullptr, nullptr);
  hs_free_scratch(scratch_);
}

uint16_t Matcher::Prepare(const Definitions* defs) {
  defs_ = defs;
  if (!defs->database) return 0;
  if (hs_alloc_scratch(defs->database.get(), &scratch_) != HS_SUCCESS) return kInitOutOfMemory;
  if (hs_open_stream(defs->database.get(), 0, &stream_) != HS_SUCCESS) return kInitOutOfMemory;
  return 0;
}

void Matcher::Scan(const std::wstring& path, ScanOutcome* out) {
  *out = ScanOutcome{};
  qz::platform::File file;
  if (int err = qz::platform::OpenForRead(path, &file)) {
    out->status = kStatusCannotOpen;
    out->os_error = static_cast<uint16_t>(err);
    return;
  }
  if (int err = file.GetSize(&out->file_size)) {
    out->status = kStatusReadError;
    out->os_error = static_cast<uint16_t>(err);
    return;
  }
  const unsigned hash_mask = AlgorithmsForSize(defs_->hashes, out->file_size);
  const bool hashing = hash_mask != 0 && digests_.Start(hash_mask);
  MatchContext match{defs_, vdf::Target::kAny, out->file_size, out};
  bool first = true;
  reader_.Begin(&file, out->file_size);
  for (;;) {
    std::span<const uint8_t> chunk;
    if (int err = reader_.Next(&chunk)) {
      out->status = kStatusReadError;
      out->os_error = static_cast<uint16_t>(err);
      break;
    }
    if (chunk.empty()) break;
    if (first) match.file_type = RecogniseFileType(chunk);
    first = false;
    if (stream_) {
      const hs_error_t rc = hs_scan_stream(stream_, reinterpret_cast<const char*>(chunk.data()),
                                           static_cast<unsigned int>(chunk.size()), 0, scratch_,
                                           OnMatch, &match);
      if (rc == HS_SCAN_TERMINATED) break;
      if (rc != HS_SUCCESS) {
        out->status = kStatusReadError;
        break;
      }
    }
    if (hashing) digests_.Update(chunk);
  }
  reader_.End();
  if (stream_) {
    // End-of-data matches complete the clean pass; after a finding they are
    // of no interest, and the stream is reset for the next file either way.
    const bool want_end = !out->found && out->status == kStatusOk;
    hs_reset_stream(stream_, 0, want_end ? scratch_ : nullptr, want_end ? OnMatch : nullptr,
                    &match);
  }
  if (out->found || out->status != kStatusOk || !hashing || !digests_.Finish()) return;
  if (const auto hit = digests_.Find(defs_->hashes, out->file_size)) {
    out->found = true;
    out->detection = defs_->hashes[*hit].detection;
  }
}

}  // namespace qze
