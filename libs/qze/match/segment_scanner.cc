/*
 * Matches a large file on several threads by cutting it into segments, which the workers take by
 * index from the job at the front of a queue. Start queues a job, the workers merge what they find
 * into its result, and Wait returns once each segment is counted as done, so the job must stay in
 * place from Start until Wait returns. One mutex guards the queue and the jobs' progress, limits
 * and results, and is released while a segment is read and matched.
 */
#include "match/segment_scanner.h"

#include <algorithm>
#include <system_error>

#include "platform/worker_thread.h"
#include "unpack/embedded_programs.h"

namespace qze {
namespace {

constexpr unsigned kMaxWorkers = 8;

// A worker's scratch space and counts; false when the scratch cannot be made.
bool Equip(const Definitions* defs, const hs_scratch_t* scratch, SegmentScanner::Worker* worker) {
  // Hyperscan allows a scratch space only one scan at a time, so each worker needs its own clone.
  if (hs_clone_scratch(scratch, &worker->scratch) != HS_SUCCESS) return false;
  if (!defs->logicals.empty()) worker->counts.Resize(defs->bodies.size());
  return true;
}

}  // namespace

SegmentScanner::Worker::~Worker() { hs_free_scratch(scratch); }

SegmentScanner::SegmentScanner(const Definitions* defs, const hs_scratch_t* scratch) : defs_(defs) {
  const unsigned processors = qz::platform::AvailableProcessors();
  if (processors < 2) return;
  for (unsigned i = 0; i < std::min(processors, kMaxWorkers); ++i) {
    auto worker = std::make_unique<Worker>();
    // A failure here or below keeps the workers made so far. The thread is started last, so a
    // worker given up earlier has none to join.
    if (!Equip(defs, scratch, worker.get())) break;
    worker->owned.reset(static_cast<uint8_t*>(::operator new[](kBufferSize, std::align_val_t{4096}, std::nothrow)));
    if (!worker->owned) break;
    worker->buffer = worker->owned.get();
    Worker* w = worker.get();
    try {
      w->thread = qz::platform::StartWorkerThread([this, w] { Work(w); });
    } catch (const std::system_error&) {
      break;
    }
    workers_.push_back(std::move(worker));
  }
}

SegmentScanner::~SegmentScanner() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker cannot miss it between testing the condition and going to
    // sleep.
    quit_ = true;
  }
  changed_.notify_all();
  for (auto& w : workers_) w->thread.join();
}

std::unique_ptr<SegmentScanner::Worker> SegmentScanner::MakeHelper(const hs_scratch_t* scratch,
                                                                   std::span<uint8_t> memory) const {
  if (memory.size() < kBufferSize) return nullptr;
  auto helper = std::make_unique<Worker>();
  if (!Equip(defs_, scratch, helper.get())) return nullptr;
  // The buffer is borrowed: `memory` must stay valid for as long as the helper is used.
  helper->buffer = memory.data();
  return helper;
}

void SegmentScanner::Start(Job* job, const qz::platform::RandomAccessFile* file, uint64_t size,
                           const MatchContext& like, bool find_programs) {
  job->file = file;
  job->size = size;
  job->like = like;
  job->findPrograms = find_programs;
  job->next = 0;
  // Rounded up: one byte more than two full segments makes three.
  job->count = (size + kSegmentSize - 1) / kSegmentSize;
  job->done = 0;
  job->limit = size;
  job->result = Result{};
  {
    // Workers may use the job as soon as it is queued, so its fields are filled in before.
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  changed_.notify_all();
}

void SegmentScanner::Limit(Job* job, uint64_t end) {
  std::lock_guard lock(mutex_);
  // The limit only ever falls. Segments that begin at or past it are not read but still count as
  // done.
  job->limit = std::min(job->limit, end);
}

SegmentScanner::Result SegmentScanner::Wait(Job* job, Worker* helper) {
  std::unique_lock lock(mutex_);
  // The waiting thread matches its own file's segments rather than idle
  // while the workers are busy with other files.
  while (helper && job->next < job->count) RunSegment(helper, job, job->next++, &lock);
  // That all segments are handed out is not enough, as workers may still be matching the last
  // ones.
  changed_.wait(lock, [&] { return job->done == job->count; });
  // The job can still be queued, because used-up jobs are dropped only when a worker looks for its
  // next segment. Left there, it would dangle once the caller lets go of it.
  jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  return std::move(job->result);
}

bool SegmentScanner::NextSegment(Job** job, uint64_t* index) {
  while (!jobs_.empty() && jobs_.front()->next == jobs_.front()->count) jobs_.pop_front();
  if (jobs_.empty()) return false;
  *job = jobs_.front();
  *index = (*job)->next++;
  return true;
}

void SegmentScanner::Work(Worker* worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    uint64_t index = 0;
    // The condition itself takes the segment, under the mutex, so no two workers get the same one.
    // `quit_` is tested first, so none is taken and then left unrun.
    changed_.wait(lock, [&] { return quit_ || NextSegment(&job, &index); });
    if (quit_) return;
    RunSegment(worker, job, index, &lock);
  }
}

// Called and left with the lock held.
void SegmentScanner::RunSegment(Worker* worker, Job* job, uint64_t index, std::unique_lock<std::mutex>* lock) {
  if (index * kSegmentSize < job->limit) {
    lock->unlock();
    ScanSegment(worker, job, index);
    lock->lock();
  }
  if (++job->done == job->count) changed_.notify_all();
}

void SegmentScanner::ScanSegment(Worker* worker, Job* job, uint64_t index) {
  // The job's file fields are set before it is started and only read here.
  const uint64_t first = index * kSegmentSize;
  // The segment starts early by the overlap so that a pattern crossing the boundary is seen whole:
  // with an overlap of 100, one that begins at 5000000 is read from 4999900. The first segment has
  // nothing before it.
  const uint64_t overlap = std::min<uint64_t>(first, defs_->blockOverlap);
  const uint64_t start = first - overlap;
  const uint64_t end = std::min(job->size, first + kSegmentSize);
  size_t got = 0;
  const int err = job->file->ReadAt(start, worker->buffer, static_cast<size_t>(end - start), &got);
  MatchContext match;
  match.defs = defs_;
  match.fileTypes = job->like.fileTypes;
  match.program = job->like.program;
  match.counts = job->like.counts ? &worker->counts : nullptr;
  match.fileSize = job->size;
  if (!err) {
    ScanWindow(worker->scratch, {worker->buffer, got}, start, first, &match);
  }
  EmbeddedProgramFinder finder;
  if (!err && job->findPrograms) finder.Look({worker->buffer, got}, start);
  std::lock_guard lock(mutex_);
  Result& result = job->result;
  for (const auto* places : {&finder.found(), &finder.unchecked()}) {
    result.programs.insert(result.programs.end(), places->begin(), places->end());
  }
  if (err) {
    if (!result.error) result.error = err;
    job->limit = 0;  // the scan is incomplete anyway
  }
  if (match.prefilterEnd) {
    // Segments finish in no fixed order, so the smallest offset is kept.
    result.prefilterEnd = std::min(result.prefilterEnd.value_or(*match.prefilterEnd), *match.prefilterEnd);
  }
  if (match.found) {
    result.match = Earlier(result.match, match.found);
    // Later segments cannot hold an earlier match and are skipped; those before the match still
    // run, as they may.
    job->limit = std::min(job->limit, match.found->end);
  }
  // A body matched in several segments appears once for each, so its entries have to be added up.
  for (uint32_t body : worker->counts.touched()) result.counts.emplace_back(body, worker->counts.Count(body));
  // The worker's next segment may belong to another file, so nothing may carry over.
  worker->counts.Reset();
}

SegmentScanner* SegmentScannerSlot::Get(const Definitions* defs, const hs_scratch_t* scratch) {
  std::lock_guard lock(mutex_);
  // Made at the first call and then kept, even if it proves unusable, so threads that could not be
  // started are not tried again.
  if (!scanner_) scanner_ = std::make_unique<SegmentScanner>(defs, scratch);
  return scanner_->usable() ? scanner_.get() : nullptr;
}

}  // namespace qze
