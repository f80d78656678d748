// Matches the block database over a large file in parallel: the file is cut
// into segments, each read and matched on a worker thread together with the
// end of the segment before it (the database's overlap), so every match lies
// wholly inside the segment where it ends. The earliest match by its end
// wins, as in a scan from front to back. Memory is one segment per worker.
#pragma once

#include <hs/hs.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "body_match.h"
#include "definitions.h"
#include "platform/random_access_file.h"

namespace qze {

class SegmentScanner {
 public:
  static constexpr size_t kSegmentSize = 4 << 20;
  // Files at least this large are matched in segments.
  static constexpr uint64_t kMinFileSize = 4 * kSegmentSize;

  // Workers for `defs`, one per processor up to a limit, each with a clone
  // of `scratch`. No workers on a machine with a single processor.
  SegmentScanner(const Definitions* defs, const hs_scratch_t* scratch);
  ~SegmentScanner();
  SegmentScanner(const SegmentScanner&) = delete;
  SegmentScanner& operator=(const SegmentScanner&) = delete;

  bool usable() const { return !workers_.empty(); }
  // Starts on the first `size` bytes of `file`, which must stay open until
  // Wait returns, matching as `like` says (its file facts; each worker
  // counts subsignatures on its own when `like` counts them); with
  // `find_programs` the segments also look for embedded programs.
  void Start(const qz::platform::RandomAccessFile* file, uint64_t size, const MatchContext& like,
             bool find_programs = false);
  // A match found elsewhere ends at `end`: segments after it need not run.
  void Limit(uint64_t end);
  struct Result {
    std::optional<BodyMatch> match;
    std::optional<uint64_t> prefilter_end;  // the first prefilter match's end
    int error = 0;  // system error number of a read that failed
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // subsignature matches: body, count
    std::vector<uint64_t> programs;  // places of embedded programs, unchecked
  };
  // Waits until every segment is done or skipped.
  Result Wait();

 private:
  struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
  };
  struct Worker {
    std::unique_ptr<uint8_t[], AlignedDelete> buffer;  // overlap, then a segment
    hs_scratch_t* scratch = nullptr;
    SubsignatureCounts counts;
    std::thread thread;
  };
  void Work(Worker* worker);
  // Matches segment `index`; the result goes into the job under the lock.
  void ScanSegment(Worker* worker, uint64_t index);

  const Definitions* defs_;
  std::vector<std::unique_ptr<Worker>> workers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  // The job, under mutex_.
  const qz::platform::RandomAccessFile* file_ = nullptr;
  uint64_t size_ = 0;
  MatchContext like_;
  bool find_programs_ = false;
  uint64_t next_ = 0;   // segment handed out next
  uint64_t count_ = 0;  // segments of the job
  uint64_t done_ = 0;
  uint64_t limit_ = 0;  // segments starting at or after this offset are skipped
  Result result_;
};

// The segment scanner of one context, lent to one matcher at a time: a large
// file is matched in segments while no other one is (the others match front
// to back on their own threads), so a context keeps one set of segment
// workers and buffers however many files it scans at once.
class SegmentScannerSlot {
 public:
  // The scanner, made on first use with clones of `scratch`; null while it
  // is lent out or when it cannot run on this machine.
  SegmentScanner* Borrow(const Definitions* defs, const hs_scratch_t* scratch);
  // Gives back what Borrow lent, once its job has been waited for.
  void Return();

 private:
  std::mutex mutex_;
  bool lent_ = false;
  std::unique_ptr<SegmentScanner> scanner_;
};

}  // namespace qze
