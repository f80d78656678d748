#include "segment_scanner.h"

#include <algorithm>
#include <system_error>

#include "embedded_programs.h"
#include "platform/worker_thread.h"

namespace qze {
namespace {

constexpr unsigned kMaxWorkers = 8;
constexpr size_t kBufferSize = vdf::kMaxBlockOverlap + SegmentScanner::kSegmentSize;

}  // namespace

SegmentScanner::SegmentScanner(const Definitions* defs, const hs_scratch_t* scratch) : defs_(defs) {
  const unsigned processors = qz::platform::AvailableProcessors();
  if (processors < 2) return;
  for (unsigned i = 0; i < std::min(processors, kMaxWorkers); ++i) {
    auto worker = std::make_unique<Worker>();
    if (hs_clone_scratch(scratch, &worker->scratch) != HS_SUCCESS) break;
    worker->buffer.reset(static_cast<uint8_t*>(::operator new[](kBufferSize, std::align_val_t{4096})));
    if (!defs->logicals.empty()) worker->counts.Resize(defs->bodies.size());
    Worker* w = worker.get();
    try {
      w->thread = qz::platform::StartWorkerThread([this, w] { Work(w); });
    } catch (const std::system_error&) {
      hs_free_scratch(w->scratch);
      break;
    }
    workers_.push_back(std::move(worker));
  }
}

SegmentScanner::~SegmentScanner() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  for (auto& w : workers_) {
    w->thread.join();
    hs_free_scratch(w->scratch);
  }
}

void SegmentScanner::Start(const qz::platform::RandomAccessFile* file, uint64_t size,
                           const MatchContext& like, bool find_programs) {
  {
    std::lock_guard lock(mutex_);
    file_ = file;
    find_programs_ = find_programs;
    size_ = size;
    like_ = like;
    next_ = 0;
    count_ = (size + kSegmentSize - 1) / kSegmentSize;
    done_ = 0;
    limit_ = size;
    result_ = Result{};
  }
  changed_.notify_all();
}

void SegmentScanner::Limit(uint64_t end) {
  std::lock_guard lock(mutex_);
  limit_ = std::min(limit_, end);
}

SegmentScanner::Result SegmentScanner::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ == count_; });
  file_ = nullptr;
  count_ = 0;
  return result_;
}

void SegmentScanner::Work(Worker* worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || next_ < count_; });
    if (quit_) return;
    const uint64_t index = next_++;
    if (index * kSegmentSize >= limit_) {
      ++done_;
    } else {
      lock.unlock();
      ScanSegment(worker, index);
      lock.lock();
    }
    if (done_ == count_) changed_.notify_all();
  }
}

void SegmentScanner::ScanSegment(Worker* worker, uint64_t index) {
  // Only this worker reads these job fields while the job runs; they are
  // set before the job is handed out.
  const uint64_t first = index * kSegmentSize;
  const uint64_t overlap = std::min<uint64_t>(first, defs_->block_overlap);
  const uint64_t start = first - overlap;
  const uint64_t end = std::min(size_, first + kSegmentSize);
  size_t got = 0;
  const int err = file_->ReadAt(start, worker->buffer.get(), static_cast<size_t>(end - start), &got);
  MatchContext match;
  match.defs = defs_;
  match.file_types = like_.file_types;
  match.program = like_.program;
  match.counts = like_.counts ? &worker->counts : nullptr;
  match.file_size = size_;
  if (!err) {
    ScanWindow(worker->scratch, {worker->buffer.get(), got}, start, first, &match);
  }
  EmbeddedProgramFinder finder;
  if (!err && find_programs_) finder.Look({worker->buffer.get(), got}, start);
  std::lock_guard lock(mutex_);
  for (const auto* places : {&finder.found(), &finder.unchecked()}) {
    result_.programs.insert(result_.programs.end(), places->begin(), places->end());
  }
  if (err) {
    if (!result_.error) result_.error = err;
    limit_ = 0;  // the scan is incomplete anyway
  }
  if (match.prefilter_end) {
    result_.prefilter_end = std::min(result_.prefilter_end.value_or(*match.prefilter_end), *match.prefilter_end);
  }
  if (match.found) {
    result_.match = Earlier(result_.match, match.found);
    limit_ = std::min(limit_, match.found->end);
  }
  for (uint32_t body : worker->counts.touched()) result_.counts.emplace_back(body, worker->counts.Count(body));
  worker->counts.Reset();
  ++done_;
}

SegmentScanner* SegmentScannerSlot::Borrow(const Definitions* defs, const hs_scratch_t* scratch) {
  std::lock_guard lock(mutex_);
  if (lent_) return nullptr;
  if (!scanner_) scanner_ = std::make_unique<SegmentScanner>(defs, scratch);
  if (!scanner_->usable()) return nullptr;
  lent_ = true;
  return scanner_.get();
}

void SegmentScannerSlot::Return() {
  std::lock_guard lock(mutex_);
  lent_ = false;
}

}  // namespace qze
