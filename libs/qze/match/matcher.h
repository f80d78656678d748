// Scans one file against a loaded definition set, reading it once in large
// reads: the body patterns of bounded length in windows that overlap by the
// longest of them (in parallel segments for a large file), the others over
// the file as one stream (from their first prefilter match on, where they
// have prefilters), and the hash signatures of the file's size computed
// during the same pass. Only a large file whose segments found a prefilter
// match is read a second time, from that match on, for the stream. Memory
// does not grow with the file's size.
#pragma once

#include <hs/hs.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "checks/file_checks.h"
#include "format/definitions.h"
#include "format/hash_lookup.h"
#include "match/body_match.h"
#include "match/chunk_reader.h"
#include "match/pass_verdicts.h"
#include "match/segment_scanner.h"
#include "unpack/embedded_programs.h"

namespace qze {

struct ScanOutcome {
  uint16_t status = 0;   // kStatusOk, kStatusCannotOpen or kStatusReadError
  uint16_t osError = 0;  // system error number with the status
  bool found = false;
  uint32_t detection = 0;
  std::optional<size_t> body;          // the body signature that matched; none for a hash
  std::optional<uint64_t> matchStart;  // where that match starts, when known
  uint64_t fileSize = 0;
};

// What watches the pass over a file besides the matching, each optional.
// The checks get the file's first bytes (OnHead) and, when the file was read
// without error, AfterPass. The finder gets the bytes of the pass (Look),
// or, in a file matched in segments alone, the places the segments found
// (Merge).
struct PassObservers {
  FileChecks* checks = nullptr;
  EmbeddedProgramFinder* finder = nullptr;
};

class Matcher {
 public:
  Matcher() = default;
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Makes the scratch space and the stream for `defs`, which must outlive
  // the matcher, as must `segments` (null: no file is matched in segments).
  // 0, kInitDestroyed or kInitOutOfMemory.
  uint16_t Prepare(const Definitions* defs, SegmentScannerSlot* segments);
  // Matches the file at `path`, telling `observers` what the pass saw.
  void Scan(const std::wstring& path, ScanOutcome* out, const PassObservers& observers = {});
  // The same for a file open already, `size` bytes as it was measured, that
  // lies in the containers of the kinds `containers` (FileFacts).
  void Scan(const qz::platform::RandomAccessFile& file, uint64_t size, ScanOutcome* out,
            const PassObservers& observers = {}, std::span<const uint8_t> containers = {});
  // Matches `bytes` held in memory (less than 4 GiB) as an object of its
  // own: a program carved out of a file or an unpacked image. Its offsets
  // count from its start and its size is the size of its hash signatures.
  void ScanBytes(std::span<const uint8_t> bytes, ScanOutcome* out, std::span<const uint8_t> containers = {});
  // For a finding inside the file (its unpacked or embedded programs):
  // true, and the finding taken back, when the file is on the allow list.
  bool OnAllowList(const qz::platform::RandomAccessFile& file, ScanOutcome* out);

 private:
  // Starts matching the block database in segments when the file is large
  // enough and the context has a segment scanner; false when not.
  bool StartSegments(const qz::platform::RandomAccessFile& file, uint64_t size, const MatchContext& like,
                     bool find_programs);
  // The front-to-back pass from the file's first chunk on: windows of the
  // block database unless it runs in segments, the stream database (from
  // the first prefilter match on when there are prefilters), and the
  // digests. Stops at the first match; 0 or a system error number.
  int ScanSequentially(std::span<uint8_t> chunk, bool segmented, MatchContext* window, MatchContext* stream);
  // The stream database alone from file offset `first` to `end`.
  int ScanStreamFrom(const qz::platform::RandomAccessFile& file, uint64_t first, uint64_t end,
                     MatchContext* stream);
  // Feeds the stream database `data`, which follows what it was fed before.
  int FeedStream(std::span<const uint8_t> data, MatchContext* stream);
  // After a complete pass without a body signature's finding: the file's
  // hash, the logical signatures, the hashes of its sections.
  void FindAfterPass(const ByteSource& source, const FileFacts& facts, ScanOutcome* out);
  // The file types and, when the set needs it, the program layout of what
  // begins with `head`; the contexts then match with them.
  void LearnFacts(std::span<const uint8_t> head, FileFacts* facts, std::optional<ProgramLayout>* program,
                  MatchContext* window, MatchContext* stream);
  // Takes the finding back when `source` is on the allow list, and resets
  // the subsignature counts for the next scan.
  void EndScan(const ByteSource& source, ScanOutcome* out);
  // A body match, else a read error, into *out; false when neither.
  bool ReportBodyMatchOrError(const std::optional<BodyMatch>& found, int err, ScanOutcome* out) const;
  static_assert(ChunkReader::kMargin >= vdf::kMaxBlockOverlap);

  const Definitions* defs_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;  // for both databases
  hs_stream_t* stream_ = nullptr;
  ChunkReader reader_;
  FileDigests digests_;
  SubsignatureCounts counts_;  // of the file being scanned
  bool hashing_ = false;
  std::unique_ptr<uint8_t[]> tail_;  // the end of the previous window
  SegmentScannerSlot* slot_ = nullptr;
  SegmentScanner* segments_ = nullptr;  // slot_'s, while a large file is matched in segments
  SegmentScanner::Job segmentJob_;
  std::unique_ptr<SegmentScanner::Worker> helper_;  // matches that file's segments too
  EmbeddedProgramFinder* finder_ = nullptr;         // of the file being scanned
};

}  // namespace qze
