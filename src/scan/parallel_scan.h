// Parallel scanning of a run: worker threads scan the files ahead of the
// walk while the main thread handles every file in walk order. The run
// driver owns the one object of a run and hands it to the walk, which queues
// the files ahead of its own (listing their directories ahead as well),
// claims each file's scan when it reaches the file, and discards what is
// ahead after an abort or after actions on a finding.
//
// The two rules that make workers invisible, checked by the asserts of
// parallel_scan.cc:
//
// Invariant: a run's output is byte for byte that of a run without
// workers. Everything a run writes or changes stays on the main thread: it
// alone queues, claims and discards; a worker only scans and keeps the
// engine's text with the file. A claimed scan is of the very file the walk
// handles now, done, with the scan flags the walk uses now; its kept text
// is written when it is claimed (UseScanAhead), so in walk order.
//
// Invariant: nothing scanned or listed ahead is used after an action that
// may have changed files on disk. Every handling of a finding whose actions
// may change files (in a file, in an archive) ends with AfterActions, which
// discards; a file's handling begins with BeginActions, and no claim or
// listing is taken in between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/scan_ahead.h"
#include "platform/file_system.h"
#include "scan/walk_ahead.h"

namespace qz {

class ParallelScan {
 public:
  // Starts `workers` workers; with 1 (or none that the system gives) the
  // object does nothing and the main thread scans every file itself. Made
  // on the main thread, the one that may call it.
  // With `recorder`, the workers also walk the files they scan as archives.
  explicit ParallelScan(unsigned workers, ArchiveRecorder recorder = nullptr);
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;
  ~ParallelScan() { Stop(); }

  // Ends the workers; nothing is scanned ahead after it.
  void Stop();

  // The walk of the directory `top` (ending in '/') starts and ends.
  void StartWalk(const std::wstring& top);
  void EndWalk();
  // The listing of `dir` (ending in '/') as it was made ahead: 0 with
  // *handle and *first as FindFirst leaves them, or the error of that
  // listing. -1 when the directory was not listed ahead: the caller lists it.
  int TakeListing(const std::wstring& dir, platform::FindPtr* handle, platform::FindData* first);
  // The walk is about to handle its selected file `name` of the directory it
  // took last: queues the scans of the files that follow when few are queued.
  void QueueAfter(const std::wstring& name);

  // The worker's scan of `path` with `flags` when it was the next file queued
  // (waited for when it is still running); null when the main thread must
  // scan the file itself.
  std::shared_ptr<const AheadScan> Claim(const std::wstring& path, uint16_t flags);
  // The walk as an archive that the worker made of the file whose claimed
  // scan the main thread used: kept until the walk offers that file to the
  // archive recursion, which takes it (null for any other path).
  void KeepArchiveRecord(const std::wstring& path, std::shared_ptr<const ArchiveRecord> record);
  std::shared_ptr<const ArchiveRecord> TakeArchiveRecord(const std::wstring& path);
  // Drops every scan and listing made ahead: after an abort.
  void Discard();
  // The main thread acts on a finding in ways that may change files on
  // disk; AfterActions, when that handling is done, drops what was scanned
  // and listed ahead. (The archive recursion claims and lists nothing, so
  // the walk calls only AfterActions after the actions on an archive.)
  void BeginActions();
  void AfterActions();

 private:
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  const std::thread::id mainThread_;
  ScanAhead pool_;
  std::unique_ptr<WalkAhead> walk_;  // while a walk is seen ahead
  std::wstring recordPath_;
  std::shared_ptr<const ArchiveRecord> record_;
  bool inActions_ = false;
};

}  // namespace qz
