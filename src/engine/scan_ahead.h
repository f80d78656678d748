// Engine scans of the files ahead of the walk, run on worker threads while
// the main thread handles the files in walk order. A worker only sends
// CmdScanFile with a request of its own and keeps what the engine said
// through the callback (its text) with the file; the main thread takes that
// answer in place of its own first scan and writes the kept text then. The
// rules that keep the output that of a run without workers are
// ParallelScan's (scan/parallel_scan.h), the one owner of a pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_actions.h"
#include "qze/engine_records.h"

namespace qz {

// The most workers a run starts.
constexpr unsigned kMaxScanWorkers = 16;

// Workers of a run: the value of QZCLS_SCAN_WORKERS when it is a number
// from 1 to 16, otherwise the processors this process may run on, at most
// 16. With 1 the main thread scans every file itself.
unsigned ScanWorkerCount(std::optional<std::wstring> setting, unsigned processors);
// The workers of this run's scan phase: 1 with -d2 or without file scans,
// otherwise ScanWorkerCount of the environment and the processors.
unsigned ScanWorkersOfRun();

// One callback call of a worker's scan, kept for the main thread.
struct KeptCall {
  uint32_t type;
  bool forRequest;    // the engine named the request (CbPrintText)
  std::string text;   // CbPrintText: OEM bytes
  std::wstring wide;  // CbPrintMessage
};

// What a worker's engine scan said through the callback, kept for the
// main thread to write in its turn.
struct KeptText {
  // False when the engine asked for what only the main thread gives: the
  // scan is of no use, and the main thread makes it again.
  bool usable = true;
  std::vector<KeptCall> calls;
};

// While it lives, the engine scans of this worker keep their callback text
// in `kept`: a worker that scans the members of an archive keeps each
// member's apart.
class KeepEngineText {
 public:
  explicit KeepEngineText(KeptText* kept);
  ~KeepEngineText();
  KeepEngineText(const KeepEngineText&) = delete;
  KeepEngineText& operator=(const KeepEngineText&) = delete;

 private:
  KeptText* before_;
};

// Writes the kept text through the callback, for `request` where the
// engine named the request.
void WriteKeptText(const KeptText& kept, qze::EngineRequest* request);

// The walk of a file as an archive, made ahead by the worker that scanned
// the file (archive/archive_record.h); null when the file is no archive.
struct ArchiveRecord;
// The walk ends early, of no use, once `stop` is set.
using ArchiveRecorder = std::shared_ptr<const ArchiveRecord> (*)(const std::wstring& path,
                                                                 const platform::FileIdentity& identity,
                                                                 const std::atomic<bool>* stop);

// A worker's scan of one file.
struct AheadScan : KeptText {
  std::wstring path;
  platform::DirectoryPtr directory;
  std::wstring name;
  uint16_t flags = 0;
  std::atomic<bool> done = false;  // set under the pool's mutex, read without it
  bool cancelled = false;          // under the pool's mutex
  bool started = false;            // by a worker; under the pool's mutex
  // Written by the worker before `done`, read by the main thread after it
  // (also the kept text).
  qze::EngineRequest answer{};
  // The finding's name whole (NamedOpenFileRequest), or null.
  const uint8_t* fullDetection = nullptr;
  // The file the worker's scan read, as its open in `directory` found it;
  // nullopt when that open failed and the engine opened the path.
  std::optional<platform::FileIdentity> identity;
  // False when that open found the file without extended attributes (so
  // without streams); asked only when streams are scanned.
  bool mayHaveStreams = true;
  uint64_t bytes = 0;  // of the file opened
  // With a recorder: the file walked as an archive after its scan, and the
  // main thread's word that the walk is not wanted (an abort confirmed
  // while it waited for it).
  std::shared_ptr<const ArchiveRecord> archive;
  std::atomic<bool> stopWalk = false;
};

// The workers and the files queued for them. Only the main thread calls it.
class ScanAhead {
 public:
  ScanAhead() = default;
  ~ScanAhead() { Stop(); }
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // Readies `workers` workers (none for 1), started when the first file is
  // queued (fewer when the system refuses threads). They end at Stop, also
  // at a fatal end of the process while they scan.
  // With `recorder`, a worker also walks each file it scans as an archive.
  void Start(unsigned workers, ArchiveRecorder recorder = nullptr);
  void Stop();
  // How many files the walk may keep queued ahead of the one it handles
  // (a fixed number per worker); 0 when no worker is to run or none could
  // be started.
  size_t depth() const { return depth_; }
  // How many queued files the main thread has not taken yet.
  size_t pending() const { return ordered_.size(); }
  // Counts the times the queue was emptied by Discard, so a caller knows
  // that files it queued before must be queued again.
  uint64_t generation() const { return generation_; }

  // Queues the engine scan of the file at `path` with scan flags `flags` (the
  // walk's next files, in walk order); Release hands what was queued to the
  // workers. A worker opens the file as `name` in `directory`, the
  // listing's, and hands the engine that open file; without a directory, or
  // when that open fails, the engine opens the path.
  void Queue(const std::wstring& path, platform::DirectoryPtr directory, const std::wstring& name, uint16_t flags);
  void Release();
  // Drops every queued scan and answer.
  void Discard();
  // When the next queued file is `path`, scanned with `flags`, waits for the
  // worker's scan of it and hands it over; null when the next queued file is
  // another one, none is queued, or no worker started it (the main thread
  // then scans the file itself rather than wait for a worker to wake).
  std::shared_ptr<const AheadScan> Take(const std::wstring& path, uint16_t flags);

 private:
  using Job = AheadScan;

  bool PassOver(std::wstring_view path);
  bool WaitFor(Job& job);
  void WaitForWalk(Job& job, std::unique_lock<std::mutex>& lock);
  void Forget(const Job& job);
  void Cancel();
  void StartWorkers();
  void StartOthersAndWork(unsigned others);
  void Work();

  unsigned workers_ = 0;  // the workers Start asked for; main thread only
  ArchiveRecorder recorder_ = nullptr;
  std::thread first_;  // the first worker, which starts and stops the others
  size_t depth_ = 0;
  uint64_t generation_ = 0;  // main thread only
  std::mutex mutex_;
  std::condition_variable ready_;     // todo_ has a job, or quit_
  std::condition_variable finished_;  // a job is done
  bool quit_ = false;
  unsigned started_ = 0;  // workers running
  unsigned idle_ = 0;     // workers waiting for a job
  uint64_t maxBytes_ = 0;
  // Of the jobs done and not yet taken: added under mutex_ by the workers,
  // subtracted by the main thread as it takes them.
  std::atomic<uint64_t> bytesAhead_ = 0;
  bool mainWaiting_ = false;  // the main thread waits for a job to be done
  // The main thread's alone (changed under mutex_ only by Cancel).
  std::deque<std::shared_ptr<Job>> ordered_;  // walk order
  std::vector<std::shared_ptr<Job>> batch_;   // queued, not yet in todo_
  std::deque<std::shared_ptr<Job>> todo_;     // not yet started, for the workers
};

// Writes the scan's kept engine text through the callback for `request` and
// fills the request's answer fields: true. False when the caller must scan
// itself: also for an answer with a finding unless `findings` (a file that
// actions may change is scanned by the main thread).
bool UseScanAhead(const AheadScan& scan, qze::EngineRequest* request, bool findings);

// The engine callback's part on a worker: true when the call was made on a
// worker thread and is answered here (*result holds the answer).
bool CaptureWorkerCallback(uint32_t type, const qze::EngineRequest* request, const void* data, int* result);

}  // namespace qz
