/*
 * Scans one object, a file or bytes in memory, and reports at most one finding. Prepare comes
 * first and sets up the scratch space and stream that later scans reuse. Scan learns facts from
 * the head, matches the block databases in segments or chunk by chunk, feeds the stream and takes
 * the earliest match. Without a body match FindAfterPass tries hashes and logical signatures;
 * EndScan then clears the counts and consults the allow list. Scratch, stream, counts and digests
 * are shared by these steps, so a Matcher scans one object at a time.
 */
#include "match/matcher.h"

#include <algorithm>
#include <cstring>

#include "checks/file_type.h"
#include "platform/errors.h"
#include "platform/random_access_file.h"
#include "qze/engine_records.h"

namespace qze {

Matcher::~Matcher() {
  if (stream_) hs_close_stream(stream_, nullptr, nullptr, nullptr);
  hs_free_scratch(scratch_);
}

uint16_t Matcher::Prepare(const Definitions* defs, SegmentScannerSlot* segments) {
  defs_ = defs;
  slot_ = segments;
  if (!defs->logicals.empty()) counts_.Resize(defs->bodies.size());
  tail_ = std::make_unique_for_overwrite<uint8_t[]>(vdf::kMaxBlockOverlap);
  for (const auto& db : defs->blockDatabases) {
    // hs_alloc_scratch enlarges the same scratch where a database needs more, so one scratch
    // serves all of them, one scan at a time.
    if (hs_alloc_scratch(db.get(), &scratch_) != HS_SUCCESS) return kInitOutOfMemory;
  }
  if (defs->streamDatabase && hs_alloc_scratch(defs->streamDatabase.get(), &scratch_) != HS_SUCCESS) {
    return kInitOutOfMemory;
  }
  if (defs->streamDatabase) {
    switch (hs_open_stream(defs->streamDatabase.get(), 0, &stream_)) {
      case HS_SUCCESS: break;
      case HS_NOMEM: return kInitOutOfMemory;
      default: return kInitDestroyed;
    }
  }
  return 0;
}

bool Matcher::StartSegments(const qz::platform::RandomAccessFile& file, uint64_t size, const MatchContext& like,
                            bool find_programs) {
  // False leaves the block matching to ScanSequentially; small files, a missing slot or a set
  // without block databases take that way.
  if (!slot_ || defs_->blockDatabases.empty() || size < SegmentScanner::kMinFileSize) return false;
  segments_ = slot_->Get(defs_, scratch_);
  if (!segments_) return false;
  // The helper matches in the chunk reader's memory: the reader has ended
  // this file before Wait, and begins the next read after it.
  static_assert(ChunkReader::kMemorySize >= SegmentScanner::kBufferSize);
  if (!helper_) helper_ = segments_->MakeHelper(scratch_, reader_.Memory());
  segments_->Start(&segmentJob_, &file, size, like, find_programs);
  return true;
}

int Matcher::FeedStream(std::span<const uint8_t> data, MatchContext* stream) {
  const hs_error_t rc = hs_scan_stream(stream_, reinterpret_cast<const char*>(data.data()),
                                       static_cast<unsigned int>(data.size()), 0, scratch_, OnBodyMatch, stream);
  // A stop by the callback is a success: the match is in stream->found, which the callers look at.
  return rc == HS_SUCCESS || rc == HS_SCAN_TERMINATED ? 0 : qz::platform::kErrGenFailure;
}

int Matcher::ScanSequentially(std::span<uint8_t> chunk, bool segmented, MatchContext* window,
                              MatchContext* stream) {
  const bool block = !segmented && !defs_->blockDatabases.empty();
  // Without prefilters the stream runs from the start; with them from the
  // window of the first prefilter match on, which holds the start of every
  // match of a stream pattern. Running in segments, the prefilters are
  // matched there and the stream runs after them.
  bool streaming = stream_ && defs_->prefilters == 0;
  uint64_t offset = 0;  // of the chunk in the file
  size_t tail = 0;      // bytes of the previous window kept in tail_
  while (!chunk.empty()) {
    std::span<const uint8_t> data = chunk;  // the window
    if (block) {
      // The end of the previous window goes in front of the chunk, into
      // the margin, so a match across the boundary lies in this window.
      std::memcpy(chunk.data() - tail, tail_.get(), tail);
      data = {chunk.data() - tail, chunk.size() + tail};
      // The window starts at offset - tail, but only matches ending past offset are new. With 1000
      // bytes of overlap, the chunk at 1048576 gives a window from 1047576 on.
      const hs_error_t rc = ScanWindow(scratch_, data, offset - tail, offset, window);
      if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED) return qz::platform::kErrGenFailure;
      // Cut from the whole window, so after a short chunk the tail still reaches back into the
      // chunks before it.
      tail = std::min<size_t>(defs_->blockOverlap, data.size());
      std::memcpy(tail_.get(), data.data() + data.size() - tail, tail);
    }
    if (streaming) {
      if (int err = FeedStream(chunk, stream)) return err;
    } else if (stream_ && block && window->prefilterEnd) {
      streaming = true;
      // tail already holds the size for the next window, so this window's start is worked out from
      // the sizes: it equals offset minus the old tail. The stream gets the repeated bytes too,
      // because a match may begin in them.
      stream->base = offset + chunk.size() - data.size();
      if (int err = FeedStream(data, stream)) return err;
    }
    if (window->found || stream->found) return 0;
    // Digests and finder must take the chunk before Next, which gives its memory back.
    if (hashing_) digests_.Update(chunk);
    if (finder_) finder_->Look(chunk, offset);
    offset += chunk.size();
    if (int err = reader_.Next(&chunk)) return err;
  }
  return 0;
}

int Matcher::ScanStreamFrom(const qz::platform::RandomAccessFile& file, uint64_t first, uint64_t end,
                            MatchContext* stream) {
  // The stream must not have been fed since its reset: the matcher counts from the first byte fed,
  // and base turns that into file offsets.
  stream->base = first;
  reader_.Begin(&file, first, end);
  int err = 0;
  for (std::span<uint8_t> chunk; !err && !stream->found;) {
    if ((err = reader_.Next(&chunk)) || chunk.empty()) break;
    err = FeedStream(chunk, stream);
  }
  reader_.End();
  return err;
}

void Matcher::Scan(const std::wstring& path, ScanOutcome* out, const PassObservers& observers) {
  *out = ScanOutcome{};
  qz::platform::RandomAccessFile file;
  if (int err = file.Open(path)) {
    out->status = kStatusCannotOpen;
    out->osError = static_cast<uint16_t>(err);
    return;
  }
  uint64_t size = 0;
  if (int err = file.GetSize(&size)) {
    out->status = kStatusReadError;
    out->osError = static_cast<uint16_t>(err);
    return;
  }
  Scan(file, size, out, observers);
}

void Matcher::Scan(const qz::platform::RandomAccessFile& file, uint64_t size, ScanOutcome* out,
                   const PassObservers& observers, std::span<const uint8_t> containers) {
  FileChecks* checks = observers.checks;
  EmbeddedProgramFinder* finder = observers.finder;
  *out = ScanOutcome{};
  out->fileSize = size;
  finder_ = finder;
  const unsigned hash_mask = AlgorithmsForSize(defs_->hashes, size);
  hashing_ = hash_mask != 0 && digests_.Start(hash_mask);
  MatchContext window;
  window.defs = defs_;
  window.fileSize = size;
  // Two contexts, since their bases differ: a block window's base moves along with the file, while
  // the stream's stays at the first byte it was fed.
  MatchContext stream = window;

  FileFacts facts{size, vdf::FileTypeBit(vdf::Target::kAny), nullptr, containers};
  std::optional<ProgramLayout> program;
  reader_.Begin(&file, 0, size);
  std::span<uint8_t> first;
  int err = reader_.Next(&first);
  bool segmented = false;
  if (!err) {
    LearnFacts(first, &facts, &program, &window, &stream);
    if (program && defs_->needsVersionInfo) program->versionStrings = ReadVersionStrings(file, size);
    if (checks) checks->OnHead(first, size);
    const bool stream_now = stream_ && defs_->prefilters == 0;
    // The segments look for embedded programs only when no sequential pass runs; otherwise
    // ScanSequentially shows its chunks to finder_ and the work would be done twice.
    segmented = StartSegments(file, size, window, finder && !stream_now && !hashing_);
    // A stream without prefilters and the digests need the bytes in order, so the file is then
    // read front to back as well; with neither, the segments are enough.
    if (!segmented || stream_now || hashing_) err = ScanSequentially(first, segmented, &window, &stream);
  }
  reader_.End();
  finder_ = nullptr;
  if (segmented) {
    // Only a match that ends no later than the stream's can still replace it, so the segments are
    // told that end.
    if (const auto& found = Earlier(window.found, stream.found)) segments_->Limit(&segmentJob_, found->end);
    SegmentScanner::Result result = segments_->Wait(&segmentJob_, helper_.get());
    segments_ = nullptr;
    if (!err) err = result.error;
    for (const auto& [body, n] : result.counts) counts_.Add(body, n);
    if (finder && !result.programs.empty()) finder->Merge(std::move(result.programs));
    window.found = Earlier(window.found, result.match);
    // A stream pattern's match ends after its prefilter's, and starts no
    // earlier than the overlap before it.
    if (!err && stream_ && defs_->prefilters > 0 && result.prefilterEnd &&
        (!window.found || window.found->end > *result.prefilterEnd)) {
      // With an overlap of 1000, a prefilter match ending at 5000000 starts the stream at 4999000,
      // and one ending at 300 starts it at 0.
      const uint64_t from = *result.prefilterEnd - std::min<uint64_t>(*result.prefilterEnd, defs_->blockOverlap);
      err = ScanStreamFrom(file, from, size, &stream);
    }
  }
  if (stream_) {
    // End-of-data matches complete a clean pass; after a finding or an error
    // they are of no interest. The stream is reset for the next file.
    const bool want_end = !Earlier(window.found, stream.found) && !err;
    // Matches that hold only at the end of the data arrive in stream.found during this call, so
    // the verdict has to come after it.
    hs_reset_stream(stream_, 0, want_end ? scratch_ : nullptr, want_end ? OnBodyMatch : nullptr, &stream);
  }
  if (checks && !err) checks->AfterPass(ByteSource(&file, size));
  if (!ReportBodyMatchOrError(Earlier(window.found, stream.found), err, out)) {
    FindAfterPass(ByteSource(&file, size), facts, out);
  }
  EndScan(ByteSource(&file, size), out);
}

// The pass's verdict when it decides: a body match is a finding even when a
// later read failed; otherwise a read error. False when neither, and the
// checks after the pass decide.
bool Matcher::ReportBodyMatchOrError(const std::optional<BodyMatch>& found, int err, ScanOutcome* out) const {
  if (found) {
    out->found = true;
    out->body = found->body;
    out->detection = defs_->bodies[found->body].detection;
    out->matchStart = found->start;
    return true;
  }
  if (err) {
    out->status = kStatusReadError;
    out->osError = static_cast<uint16_t>(err);
    return true;
  }
  return false;
}

void Matcher::LearnFacts(std::span<const uint8_t> head, FileFacts* facts, std::optional<ProgramLayout>* program,
                         MatchContext* window, MatchContext* stream) {
  facts->types = RecogniseFileTypes(head, defs_->needsTextKinds);
  if (defs_->needsProgramLayout && (facts->types & vdf::FileTypeBit(vdf::Target::kPe))) {
    *program = ReadProgramLayout(head, facts->size);
    // facts and both contexts point into the caller's *program, which must stay in place for the
    // whole scan.
    if (*program) facts->program = &**program;
  }
  for (MatchContext* m : {window, stream}) {
    m->fileTypes = facts->types;
    m->program = facts->program;
    m->counts = defs_->logicals.empty() ? nullptr : &counts_;
  }
}

void Matcher::EndScan(const ByteSource& source, ScanOutcome* out) {
  counts_.Reset();
  // A read error of the allow list leaves the finding standing.
  bool allowed = false;
  // IsAllowListed returns an error number, hence the negation. Only findings are looked up; an
  // allowed one turns into an empty outcome that keeps just the file size.
  if (out->found && !defs_->allowed.empty() && !IsAllowListed(*defs_, source, &digests_, &allowed) && allowed) {
    *out = ScanOutcome{};
    out->fileSize = source.size();
  }
}

// Expects an outcome that carries a finding and the file size: with a non-empty allow list, an
// outcome without a finding would give true as well.
bool Matcher::OnAllowList(const qz::platform::RandomAccessFile& file, ScanOutcome* out) {
  if (defs_->allowed.empty()) return false;
  EndScan(ByteSource(&file, out->fileSize), out);
  return !out->found;
}

// The digests made during the pass are looked up first, then logical signatures, section hashes
// and import hashes, and the first detection ends the search. A read error is reported only if no
// detection came before it.
void Matcher::FindAfterPass(const ByteSource& source, const FileFacts& facts, ScanOutcome* out) {
  if (hashing_ && digests_.Finish()) {
    if (const auto hit = digests_.Find(defs_->hashes, facts.size)) {
      out->found = true;
      out->detection = *hit;
      return;
    }
  }
  std::optional<uint32_t> detection;
  if (!defs_->logicals.empty()) detection = JudgeLogicals(*defs_, counts_, facts, source);
  int err = 0;
  if (!detection && facts.program && !defs_->sectionHashes.empty()) {
    err = FindSectionHash(*defs_, *facts.program, source, &digests_, &detection);
  }
  if (!err && !detection && facts.program && !defs_->importHashes.empty()) {
    err = FindImportHash(*defs_, source, &digests_, &detection);
  }
  if (err) {
    out->status = kStatusReadError;
    out->osError = static_cast<uint16_t>(err);
    return;
  }
  if (detection) {
    out->found = true;
    out->detection = *detection;
  }
}

// The whole object is one window, so no overlap, segments or prefilter start are needed: the
// stream gets all the bytes if the block databases found nothing.
void Matcher::ScanBytes(std::span<const uint8_t> bytes, ScanOutcome* out, std::span<const uint8_t> containers) {
  *out = ScanOutcome{};
  out->fileSize = bytes.size();
  MatchContext window;
  window.defs = defs_;
  window.fileSize = bytes.size();
  MatchContext stream = window;
  FileFacts facts{bytes.size(), 0, nullptr, containers};
  std::optional<ProgramLayout> program;
  // The head is cut to the size of a file's first chunk, so that an object is recognised from the
  // same bytes in memory as in a file.
  LearnFacts(bytes.first(std::min(bytes.size(), ChunkReader::kChunkSize)), &facts, &program, &window, &stream);
  int err = 0;
  if (!defs_->blockDatabases.empty()) {
    const hs_error_t rc = ScanWindow(scratch_, bytes, 0, 0, &window);
    if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED) err = qz::platform::kErrGenFailure;
  }
  if (stream_) {
    if (!err && !window.found) err = FeedStream(bytes, &stream);
    const bool want_end = !window.found && !stream.found && !err;
    hs_reset_stream(stream_, 0, want_end ? scratch_ : nullptr, want_end ? OnBodyMatch : nullptr, &stream);
  }
  if (!ReportBodyMatchOrError(Earlier(window.found, stream.found), err, out)) {
    const unsigned mask = AlgorithmsForSize(defs_->hashes, bytes.size());
    hashing_ = mask != 0 && digests_.Start(mask);
    if (hashing_) digests_.Update(bytes);
    FindAfterPass(ByteSource(bytes), facts, out);
  }
  EndScan(ByteSource(bytes), out);
}

}  // namespace qze
