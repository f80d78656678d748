// Matches the block database over large files in parallel: a file is cut
// into segments, each read and matched on a worker thread (or on the thread
// that waits for the file) together with the end of the segment before it
// (the database's overlap), so every match lies wholly inside the segment
// where it ends. The earliest match by its end wins, as in a scan from front
// to back. Memory is one segment per worker and per waiting thread.
#pragma once

#include <hs/hs.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "format/definitions.h"
#include "match/body_match.h"
#include "platform/random_access_file.h"

namespace qze {

class SegmentScanner {
 public:
  static constexpr size_t kSegmentSize = 2 << 20;
  // Memory of one worker: the overlap, then a segment.
  static constexpr size_t kBufferSize = vdf::kMaxBlockOverlap + kSegmentSize;
  // Files at least this large are matched in segments.
  static constexpr uint64_t kMinFileSize = 4 * kSegmentSize;

  // Workers for `defs`, one per processor up to a limit, each with a clone
  // of `scratch`. No workers on a machine with a single processor.
  SegmentScanner(const Definitions* defs, const hs_scratch_t* scratch);
  ~SegmentScanner();
  SegmentScanner(const SegmentScanner&) = delete;
  SegmentScanner& operator=(const SegmentScanner&) = delete;

  bool usable() const { return !workers_.empty(); }

  struct Result {
    std::optional<BodyMatch> match;
    std::optional<uint64_t> prefilterEnd;               // the first prefilter match's end
    int error = 0;                                      // system error number of a read that failed
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // subsignature matches: body, count
    std::vector<uint64_t> programs;                     // places of embedded programs, unchecked
  };

  // What matches one segment: a buffer of the overlap and a segment, a
  // scratch space, subsignature counts.
  struct Worker {
    struct AlignedDelete {
      void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };
    std::unique_ptr<uint8_t[], AlignedDelete> owned;  // a worker's
    uint8_t* buffer = nullptr;                        // kBufferSize bytes: owned, or a helper's borrowed memory
    hs_scratch_t* scratch = nullptr;
    SubsignatureCounts counts;
    std::thread thread;  // none for a helper
    ~Worker();
  };
  // A helper for the thread that waits for its file (Wait), matching in
  // `memory`, the caller's (at least kBufferSize bytes, left to the helper
  // while the caller waits): null when its scratch cannot be made.
  std::unique_ptr<Worker> MakeHelper(const hs_scratch_t* scratch, std::span<uint8_t> memory) const;

  // One file matched in segments; the caller's until Wait returns.
  struct Job {
    const qz::platform::RandomAccessFile* file = nullptr;
    uint64_t size = 0;
    MatchContext like;
    bool findPrograms = false;
    // Under the scanner's mutex while the job runs.
    uint64_t next = 0;   // segment handed out next
    uint64_t count = 0;  // segments of the job
    uint64_t done = 0;
    uint64_t limit = 0;  // segments starting at or after this offset are skipped
    Result result;
  };
  // Starts `job` on the first `size` bytes of `file`, which must stay open
  // until Wait returns, matching as `like` says (its file facts; each worker
  // counts subsignatures on its own when `like` counts them); with
  // `find_programs` the segments also look for embedded programs. Files
  // started earlier get their segments first; several run at once.
  void Start(Job* job, const qz::platform::RandomAccessFile* file, uint64_t size, const MatchContext& like,
             bool findPrograms = false);
  // A match found elsewhere ends at `end`: segments after it need not run.
  void Limit(Job* job, uint64_t end);
  // Waits until every segment of `job` is done or skipped; meanwhile the
  // calling thread matches segments of it with `helper`, when it has one.
  Result Wait(Job* job, Worker* helper);

 private:
  void Work(Worker* worker);
  // The next segment of the earliest job that has one: true, with the job
  // and the index. Under mutex_.
  bool NextSegment(Job** job, uint64_t* index);
  // Runs segment `index` of `job` (or skips it, past the job's limit) and
  // takes its result into the job. Called under `lock`, which it releases
  // while it matches.
  void RunSegment(Worker* worker, Job* job, uint64_t index, std::unique_lock<std::mutex>* lock);
  void ScanSegment(Worker* worker, Job* job, uint64_t index);

  const Definitions* defs_;
  std::vector<std::unique_ptr<Worker>> workers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  std::deque<Job*> jobs_;  // started, with segments not yet handed out; in start order
};

// The segment scanner of one context, shared by its matchers: several large
// files are matched in segments at once, by one set of workers and buffers
// however many files the context scans at once.
class SegmentScannerSlot {
 public:
  // The scanner, made on first use with clones of `scratch`; null when it
  // cannot run on this machine.
  SegmentScanner* Get(const Definitions* defs, const hs_scratch_t* scratch);

 private:
  std::mutex mutex_;
  std::unique_ptr<SegmentScanner> scanner_;
};

}  // namespace qze
