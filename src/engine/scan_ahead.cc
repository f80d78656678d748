#include "engine/scan_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/run_settings.h"
#include "engine/engine.h"
#include "platform/backup_reader.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/random_access_file.h"
#include "platform/worker_thread.h"

namespace qz {
namespace {

// Files queued ahead of the main thread, per worker: enough that the other
// workers go on while one matches a large file that the main thread waits
// for. A queued file costs its path until a worker takes it.
constexpr size_t kFilesPerWorker = 64;
// Bytes of the files scanned ahead that the main thread has not reached,
// per worker: a worker starts no further file while they are more.
constexpr uint64_t kBytesPerWorker = uint64_t{128} << 20;
// A woken worker wakes the next only while this many files wait: waking a
// sleeping worker costs more than a small file's scan, so the few files
// queued after a discard go to one or two workers rather than to all.
constexpr size_t kFilesPerWake = 4;
// How long the main thread spins on a job in flight before it sleeps.
constexpr std::chrono::microseconds kSpin{30};

// One callback call of a worker's scan, kept for the main thread.
struct KeptCall {
  uint32_t type;
  bool forRequest;     // the engine named the request (CbPrintText)
  std::string text;    // CbPrintText: OEM bytes
  std::wstring wide;   // CbPrintMessage
};

}  // namespace

struct AheadScan {
  std::wstring path;
  platform::DirectoryPtr directory;
  std::wstring name;
  uint16_t flags = 0;
  std::atomic<bool> done = false;  // set under the queue's mutex, read without it
  bool cancelled = false;          // under the queue's mutex
  bool started = false;            // by a worker; under the queue's mutex
  // Written by the worker before `done`, read by the main thread after it.
  bool usable = true;  // false when the engine asked for what only the main thread gives
  qze::EngineRequest answer{};
  std::optional<platform::FileIdentity> identity;  // of the file opened in `directory`
  bool mayHaveStreams = true;                      // as that open found it
  uint64_t bytes = 0;                              // of the file opened
  std::vector<KeptCall> calls;
};

namespace {

using Job = AheadScan;

thread_local Job* t_job = nullptr;

class ScanAhead {
 public:
  void Start(unsigned workers) {
    depth_ = workers * kFilesPerWorker;
    maxBytes_ = workers * kBytesPerWorker;
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.push_back(platform::StartWorkerThread([this] { Work(); }));
      } catch (const std::system_error&) {
        break;  // fewer workers; the main thread scans what none takes
      }
    }
    if (threads_.empty()) depth_ = 0;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      Cancel();
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    depth_ = 0;
    quit_ = false;
  }

  size_t depth() const { return depth_; }
  size_t pending() const { return ordered_.size(); }
  uint64_t generation() const { return generation_; }

  // Only the main thread queues and takes: the walk order (ordered_) is
  // its own, and what it queues goes to the workers a batch at a time
  // (Release), so the lock that the workers share is taken once a batch.
  void Queue(const std::wstring& path, platform::DirectoryPtr directory, const std::wstring& name, uint16_t flags) {
    auto job = std::make_shared<Job>();
    job->path = path;
    job->directory = std::move(directory);
    job->name = name;
    job->flags = flags;
    ordered_.push_back(job);
    batch_.push_back(std::move(job));
  }

  // Hands the queued batch to the workers and wakes one idle worker for it:
  // every wake-up costs the waker a system call, and the main thread is the
  // one that must not wait. A woken worker wakes the next (Work).
  void Release() {
    if (batch_.empty()) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& job : batch_) todo_.push_back(std::move(job));
      wake = idle_ > 0;
    }
    batch_.clear();
    if (wake) ready_.notify_one();
  }

  void Discard() {
    std::lock_guard lock(mutex_);
    Cancel();
    ++generation_;
  }

  // The job of `path`, done, when it is the next queued file; null when the
  // next queued file is another one. A job found done is taken without the
  // lock: most are, since the workers run ahead.
  std::shared_ptr<Job> Take(const wchar_t* path, uint16_t flags) {
    Release();  // a job not handed to the workers would never be done
    if (ordered_.empty()) return nullptr;
    if (ordered_.front()->path != path && !PassOver(path)) return nullptr;
    std::shared_ptr<Job> job = std::move(ordered_.front());
    ordered_.pop_front();
    if (!job->done.load(std::memory_order_acquire) && !WaitFor(*job)) return nullptr;
    Forget(*job);
    if (job->flags != flags) return nullptr;
    return job;
  }

 private:
  // A file queued but not scanned by the main thread (gone meanwhile) is
  // passed over, up to `path`: true. A file that was not queued (a named
  // stream) passes nothing over: false.
  bool PassOver(std::wstring_view path) {
    if (std::none_of(ordered_.begin(), ordered_.end(), [&](const auto& job) { return job->path == path; })) {
      return false;
    }
    std::lock_guard lock(mutex_);
    while (ordered_.front()->path != path) {
      Job& job = *ordered_.front();
      if (job.done) {
        bytesAhead_.fetch_sub(job.bytes);
      } else {
        job.cancelled = true;  // its worker counts no bytes for it
      }
      ordered_.pop_front();
    }
    return true;
  }

  // Waits until the worker's scan of `job`, the file the main thread
  // handles next, is done: true. False when no worker has started it: the
  // main thread takes it back and scans the file itself rather than wait
  // for a worker to wake (after a discard the front file is often one
  // just queued again).
  bool WaitFor(Job& job) {
    std::unique_lock lock(mutex_);
    if (!job.started) {
      job.cancelled = true;  // the worker that meets it passes it by
      return false;
    }
    // Queued work is taken by a busy worker or one that Release or another
    // worker woke; only when every worker sleeps does the main thread wake one.
    if (!todo_.empty() && idle_ == threads_.size()) ready_.notify_one();
    if (!job.done) {
      // Most jobs are done within microseconds: a short spin spares the
      // main thread a sleep and its wake-up.
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (!job.done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      }
      lock.lock();
    }
    mainWaiting_ = true;
    finished_.wait(lock, [&] { return job.done.load(); });
    mainWaiting_ = false;
    return true;
  }

  // The bytes of a done job that the main thread took no longer count; a
  // worker that waited for them to drop is woken.
  void Forget(const Job& job) {
    const uint64_t before = bytesAhead_.fetch_sub(job.bytes);
    if (before >= maxBytes_ && before - job.bytes < maxBytes_) {
      std::lock_guard lock(mutex_);
      if (!todo_.empty()) ready_.notify_one();
    }
  }

  // Under mutex_.
  void Cancel() {
    for (auto& job : ordered_) job->cancelled = true;
    ordered_.clear();
    batch_.clear();
    todo_.clear();
    bytesAhead_ = 0;
  }

  // The engine scan of one job: the file opened in its directory when it
  // can be, so that its identity is that of the bytes the engine reads.
  static void Scan(Job* job) {
    qze::OpenFileRequest opened;
    std::memset(&opened, 0, sizeof opened);
    qze::EngineRequest& request = opened.request;
    request.pszPath = job->path.c_str();
    request.pszName = job->path.c_str();
    request.wFlags = job->flags;
    platform::RandomAccessFile file;
    platform::FileIdentity identity;
    t_job = job;
    const int opened_in = job->directory ? file.OpenIn(*job->directory, job->name, &identity) : -1;
    if (opened_in == platform::kErrTooManyOpenFiles) {
      // Descriptors ran out while work was ahead of the walk: not an answer
      // for this file, which the main thread scans itself.
      job->usable = false;
    } else if (opened_in == 0) {
      job->identity = identity;
      job->bytes = identity.size;
      opened.hFile = file.descriptor();
      opened.qwSize = identity.size;
      CallEngine(qze::CmdScanOpenFile, &opened);
      if (g_Settings.fScanStreams) job->mayHaveStreams = platform::MayHaveStreams(file);
    } else {
      CallEngine(qze::CmdScanFile, &request);
    }
    t_job = nullptr;
    job->answer = request;
  }

  void Work() {
    for (;;) {
      std::shared_ptr<Job> job;
      bool wakeNext = false;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [&] { return quit_ || (!todo_.empty() && bytesAhead_ < maxBytes_); });
        --idle_;
        if (quit_) return;
        job = std::move(todo_.front());
        todo_.pop_front();
        if (job->cancelled) continue;
        job->started = true;
        wakeNext = idle_ > 0 && todo_.size() >= kFilesPerWake && bytesAhead_ < maxBytes_;
      }
      if (wakeNext) ready_.notify_one();
      Scan(job.get());
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        // Counted before `done`: the main thread takes a job it sees done
        // without the lock and subtracts its bytes then.
        if (!job->cancelled) bytesAhead_ += job->bytes;
        job->done.store(true, std::memory_order_release);
        wake = mainWaiting_;
      }
      if (wake) finished_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  size_t depth_ = 0;
  uint64_t generation_ = 0;  // main thread only
  std::mutex mutex_;
  std::condition_variable ready_;     // todo_ has a job, or quit_
  std::condition_variable finished_;  // a job is done
  bool quit_ = false;
  unsigned idle_ = 0;          // workers waiting for a job
  uint64_t maxBytes_ = 0;
  // Of the jobs done and not yet taken: added under mutex_ by the workers,
  // subtracted by the main thread as it takes them.
  std::atomic<uint64_t> bytesAhead_ = 0;
  bool mainWaiting_ = false;   // the main thread waits for a job to be done
  // The main thread's alone (changed under mutex_ only by Cancel).
  std::deque<std::shared_ptr<Job>> ordered_;  // walk order
  std::vector<std::shared_ptr<Job>> batch_;   // queued, not yet in todo_
  std::deque<std::shared_ptr<Job>> todo_;     // not yet started, for the workers
};

ScanAhead g_Ahead;
bool g_ExitHookSet = false;

// The answer fields of a worker's request, into the main thread's.
void CopyAnswer(const qze::EngineRequest& from, qze::EngineRequest* to) {
  to->fFound = from.fFound;
  std::memcpy(to->szDetection, from.szDetection, sizeof to->szDetection);
  to->wDetectionType = from.wDetectionType;
  to->wRepairable = from.wRepairable;
  to->wStatus = from.wStatus;
  to->wOsError = from.wOsError;
  to->dwWarnings = from.dwWarnings;
  to->dwInfo = from.dwInfo;
}

}  // namespace

unsigned ScanWorkerCount(std::optional<std::wstring> setting, unsigned processors) {
  if (setting && !setting->empty() && setting->size() <= 2 &&
      std::all_of(setting->begin(), setting->end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
    const unsigned n = static_cast<unsigned>(std::stoul(*setting));
    if (n >= 1 && n <= kMaxScanWorkers) return n;
  }
  return std::clamp(processors, 1u, kMaxScanWorkers);
}

void StartScanAhead() {
  if (g_Settings.fAccessTest || !g_Settings.fScanFiles) return;
  const unsigned workers =
      ScanWorkerCount(platform::GetEnv("QZCLS_SCAN_WORKERS"), platform::AvailableProcessors());
  if (workers < 2) return;
  // A fatal end while workers scan must not take the engine from under them.
  if (!g_ExitHookSet) g_ExitHookSet = std::atexit(StopScanAhead) == 0;
  g_Ahead.Start(workers);
}

void StopScanAhead() { g_Ahead.Stop(); }

size_t ScanAheadDepth() { return g_Ahead.depth(); }

size_t ScanAheadPending() { return g_Ahead.pending(); }

void QueueScanAhead(const std::wstring& path, platform::DirectoryPtr directory, const std::wstring& name,
                    uint16_t flags) {
  g_Ahead.Queue(path, std::move(directory), name, flags);
}

void StartQueuedScans() { g_Ahead.Release(); }

uint64_t ScanAheadGeneration() { return g_Ahead.generation(); }

void DiscardScanAhead() {
  if (g_Ahead.depth() != 0) g_Ahead.Discard();
}

std::shared_ptr<const AheadScan> ClaimScanAhead(const std::wstring& path, uint16_t flags) {
  if (g_Ahead.depth() == 0) return nullptr;
  return g_Ahead.Take(path.c_str(), flags);
}

std::optional<platform::FileIdentity> ScannedIdentity(const AheadScan& scan) { return scan.identity; }

bool ScannedFileMayHaveStreams(const AheadScan& scan) { return scan.mayHaveStreams; }

bool UseScanAhead(const AheadScan& scan, qze::EngineRequest* request, bool findings) {
  const Job* job = &scan;
  if (!job->usable || (job->answer.fFound != 0 && !findings)) return false;
  for (const KeptCall& call : job->calls) {
    void* data = call.type == qze::CbPrintText ? static_cast<void*>(const_cast<char*>(call.text.c_str()))
                                               : static_cast<void*>(const_cast<wchar_t*>(call.wide.c_str()));
    EngineCallback(call.type, call.forRequest ? request : nullptr, data);
  }
  CopyAnswer(job->answer, request);
  return true;
}

bool CaptureWorkerCallback(uint32_t type, const qze::EngineRequest* request, const void* data,
                           int* result) {
  Job* job = t_job;
  if (job == nullptr) return false;
  const bool text = type == qze::CbPrintText || type == qze::CbPrintMessage;
  *result = text ? qze::kCallbackOk : qze::kCallbackFailed;
  if (!text || data == nullptr) {
    // Temporary names come from the main thread's sequence, and a text call
    // without text is not worth keeping: the main thread scans this file
    // again itself.
    job->usable = false;
    return true;
  }
  try {
    if (type == qze::CbPrintText) {
      job->calls.push_back({type, request != nullptr, static_cast<const char*>(data), L""});
    } else {
      job->calls.push_back({type, false, "", static_cast<const wchar_t*>(data)});
    }
  } catch (const std::bad_alloc&) {
    job->usable = false;
  }
  return true;
}

}  // namespace qz
