#include "matcher.h"

#include <algorithm>
#include <cstring>

#include "engine_records.h"
#include "file_type.h"
#include "platform/errors.h"
#include "platform/random_access_file.h"

namespace qze {

Matcher::~Matcher() {
  segments_.reset();
  if (stream_) hs_close_stream(stream_, nullptr, nullptr, nullptr);
  hs_free_scratch(scratch_);
}

uint16_t Matcher::Prepare(const Definitions* defs) {
  defs_ = defs;
  tail_ = std::make_unique_for_overwrite<uint8_t[]>(vdf::kMaxBlockOverlap);
  for (const hs_database_t* db : {defs->block_database.get(), defs->stream_database.get()}) {
    if (db && hs_alloc_scratch(db, &scratch_) != HS_SUCCESS) return kInitOutOfMemory;
  }
  if (defs->stream_database) {
    switch (hs_open_stream(defs->stream_database.get(), 0, &stream_)) {
      case HS_SUCCESS: break;
      case HS_NOMEM: return kInitOutOfMemory;
      default: return kInitDestroyed;
    }
  }
  return 0;
}

bool Matcher::StartSegments(const qz::platform::RandomAccessFile& file, uint64_t size,
                            vdf::Target type) {
  if (!defs_->block_database || size < SegmentScanner::kMinFileSize) return false;
  if (!segments_) segments_ = std::make_unique<SegmentScanner>(defs_, scratch_);
  if (!segments_->usable()) return false;
  segments_->Start(&file, size, type);
  return true;
}

int Matcher::ScanSequentially(std::span<uint8_t> chunk, bool segmented, MatchContext* window,
                              MatchContext* stream) {
  const hs_database_t* block = segmented ? nullptr : defs_->block_database.get();
  uint64_t offset = 0;  // of the chunk in the file
  size_t tail = 0;      // bytes of the previous window kept in tail_
  while (!chunk.empty()) {
    if (block) {
      // The end of the previous window goes in front of the chunk, into
      // the margin, so a match across the boundary lies in this window.
      std::memcpy(chunk.data() - tail, tail_.get(), tail);
      const std::span<const uint8_t> data(chunk.data() - tail, chunk.size() + tail);
      const hs_error_t rc = ScanWindow(block, scratch_, data, offset - tail, offset, window);
      if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED) return qz::platform::kErrGenFailure;
      tail = std::min<size_t>(defs_->block_overlap, data.size());
      std::memcpy(tail_.get(), data.data() + data.size() - tail, tail);
    }
    if (stream_) {
      const hs_error_t rc = hs_scan_stream(stream_, reinterpret_cast<const char*>(chunk.data()),
                                           static_cast<unsigned int>(chunk.size()), 0, scratch_,
                                           OnBodyMatch, stream);
      if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED) return qz::platform::kErrGenFailure;
    }
    if (window->found || stream->found) return 0;
    if (hashing_) digests_.Update(chunk);
    offset += chunk.size();
    if (int err = reader_.Next(&chunk)) return err;
  }
  return 0;
}

void Matcher::Scan(const std::wstring& path, ScanOutcome* out, FileChecks* checks) {
  *out = ScanOutcome{};
  qz::platform::RandomAccessFile file;
  if (int err = file.Open(path)) {
    out->status = kStatusCannotOpen;
    out->os_error = static_cast<uint16_t>(err);
    return;
  }
  if (int err = file.GetSize(&out->file_size)) {
    out->status = kStatusReadError;
    out->os_error = static_cast<uint16_t>(err);
    return;
  }
  const uint64_t size = out->file_size;
  const unsigned hash_mask = AlgorithmsForSize(defs_->hashes, size);
  hashing_ = hash_mask != 0 && digests_.Start(hash_mask);
  MatchContext window;
  window.defs = defs_;
  window.file_size = size;
  MatchContext stream = window;

  reader_.Begin(&file, size);
  std::span<uint8_t> first;
  int err = reader_.Next(&first);
  if (!err) {
    window.file_type = stream.file_type = RecogniseFileType(first);
    if (checks) checks->OnHead(first, size);
    const bool segmented = StartSegments(file, size, window.file_type);
    if (!segmented || stream_ || hashing_) err = ScanSequentially(first, segmented, &window, &stream);
    if (segmented) {
      if (const auto& found = Earlier(window.found, stream.found)) segments_->Limit(found->end);
      const SegmentScanner::Result result = segments_->Wait();
      if (!err) err = result.error;
      window.found = Earlier(window.found, result.match);
    }
  }
  reader_.End();
  if (stream_) {
    // End-of-data matches complete a clean pass; after a finding or an error
    // they are of no interest. The stream is reset for the next file.
    const bool want_end = !Earlier(window.found, stream.found) && !err;
    hs_reset_stream(stream_, 0, want_end ? scratch_ : nullptr, want_end ? OnBodyMatch : nullptr,
                    &stream);
  }
  if (checks && !err) checks->AfterPass(ByteSource(&file, size));
  const std::optional<BodyMatch> found = Earlier(window.found, stream.found);
  if (found) {
    // A match is a finding even when a later read failed.
    out->found = true;
    out->body = found->body;
    out->detection = defs_->bodies[found->body].detection;
    out->match_start = found->start;
    return;
  }
  if (err) {
    out->status = kStatusReadError;
    out->os_error = static_cast<uint16_t>(err);
    return;
  }
  if (!hashing_ || !digests_.Finish()) return;
  if (const auto hit = digests_.Find(defs_->hashes, size)) {
    out->found = true;
    out->detection = defs_->hashes[*hit].detection;
  }
}

}  // namespace qze
