#include "scan/parallel_scan.h"

#include <cassert>

namespace qz {

ParallelScan::ParallelScan(unsigned workers, ArchiveRecorder recorder) : mainThread_(std::this_thread::get_id()) {
  pool_.Start(workers, recorder);
}

void ParallelScan::Stop() {
  assert(OnMainThread());
  walk_.reset();
  pool_.Stop();
}

void ParallelScan::StartWalk(const std::wstring& top) {
  assert(OnMainThread());
  walk_.reset();
  if (pool_.depth() != 0) walk_ = std::make_unique<WalkAhead>(pool_, top);
}

void ParallelScan::EndWalk() { walk_.reset(); }

int ParallelScan::TakeListing(const std::wstring& dir, platform::FindPtr* handle, platform::FindData* first) {
  assert(OnMainThread());
  assert(!inActions_);
  if (!walk_) return WalkAhead::kNotListed;
  const int result = walk_->Take(dir, handle, first);
  if (result != WalkAhead::kWalkLeftListings) return result;
  walk_.reset();
  pool_.Discard();
  return WalkAhead::kNotListed;
}

void ParallelScan::QueueAfter(const std::wstring& name) {
  assert(OnMainThread());
  assert(!inActions_);
  if (walk_) walk_->BeforeFile(name);
}

std::shared_ptr<const AheadScan> ParallelScan::Claim(const std::wstring& path, uint16_t flags) {
  assert(OnMainThread());
  // Invariant: no scan made before an action on files is claimed after it.
  assert(!inActions_);
  std::shared_ptr<const AheadScan> scan = pool_.Take(path, flags);
  // Invariant: a claimed scan is the finished scan of the file the walk
  // handles, made as the walk would make it now.
  assert(!scan || (scan->done && scan->path == path && scan->flags == flags));
  return scan;
}

void ParallelScan::KeepArchiveRecord(const std::wstring& path, std::shared_ptr<const ArchiveRecord> record) {
  assert(OnMainThread());
  recordPath_ = path;
  record_ = std::move(record);
}

std::shared_ptr<const ArchiveRecord> ParallelScan::TakeArchiveRecord(const std::wstring& path) {
  assert(OnMainThread());
  std::shared_ptr<const ArchiveRecord> record = std::move(record_);
  record_.reset();
  return record && recordPath_ == path ? record : nullptr;
}

void ParallelScan::Discard() {
  assert(OnMainThread());
  record_.reset();
  pool_.Discard();
}

void ParallelScan::BeginActions() {
  assert(OnMainThread());
  inActions_ = true;
}

void ParallelScan::AfterActions() {
  assert(OnMainThread());
  inActions_ = false;
  record_.reset();
  // Invariant: after actions that may have changed files, nothing scanned
  // or listed before them is left (the walk lists and queues them anew).
  pool_.Discard();
  assert(pool_.pending() == 0);
}

}  // namespace qz
