#include "engine/scan_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "engine/engine.h"
#include "output/user_abort.h"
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
// How often the main thread, waiting for a walk of an archive, looks for a
// break.
constexpr std::chrono::milliseconds kBreakPoll{100};

// Where the callback of a worker thread's engine scan keeps its text.
thread_local KeptText* t_kept = nullptr;

// The pool whose workers run, for the exit hook: a fatal end while workers
// scan must not take the engine from under them. A run has one pool; this
// is the process's only note of it.
ScanAhead* g_RunningPool = nullptr;

void StopRunningPool() {
  if (g_RunningPool != nullptr) g_RunningPool->Stop();
}

// The engine scan of one job: the file opened in its directory when it
// can be, so that its identity is that of the bytes the engine reads.
void ScanFileOf(AheadScan* job) {
  qze::NamedOpenFileRequest named;
  std::memset(&named, 0, sizeof named);
  qze::OpenFileRequest& opened = named.opened;
  qze::EngineRequest& request = opened.request;
  request.pszPath = job->path.c_str();
  request.pszName = job->path.c_str();
  request.wFlags = job->flags;
  platform::RandomAccessFile file;
  platform::FileIdentity identity;
  KeepEngineText keep(job);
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
    ScanNamed(&named);
    job->fullDetection = named.pbDetection;
    if (g_Settings.fScanStreams) job->mayHaveStreams = platform::MayHaveStreams(file);
  } else {
    CallEngine(qze::CmdScanFile, &request);
  }
  job->answer = request;
}

// The file's scan, and with a recorder its walk as an archive, which the
// main thread takes only for the very file the worker's open identified.
void Scan(AheadScan* job, ArchiveRecorder recorder) {
  ScanFileOf(job);
  if (recorder != nullptr && job->usable && job->identity)
    job->archive = recorder(job->path, *job->identity, &job->stopWalk);
}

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

void ScanAhead::Start(unsigned workers, ArchiveRecorder recorder) {
  if (workers < 2) return;  // one worker: the main thread scans every file itself
  recorder_ = recorder;
  [[maybe_unused]] static const bool exitHookSet = std::atexit(StopRunningPool) == 0;
  depth_ = workers * kFilesPerWorker;
  maxBytes_ = workers * kBytesPerWorker;
  workers_ = workers;
}

// The workers start when the walk queues its first file: a run that finds
// nothing to scan starts none, and the others start beside the walk.
void ScanAhead::StartWorkers() {
  try {
    first_ = platform::StartWorkerThread([this, others = workers_ - 1] { StartOthersAndWork(others); });
  } catch (const std::system_error&) {
    workers_ = 0;
    depth_ = 0;  // no worker: the main thread scans every file itself
    return;
  }
  g_RunningPool = this;
}

// The first worker starts the others, so that the walk begins after one
// thread start instead of after all of them; until a worker takes a file,
// the main thread scans it itself (WaitFor). It stops them when it stops.
void ScanAhead::StartOthersAndWork(unsigned others) {
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < others; ++i) {
    try {
      threads.push_back(platform::StartWorkerThread([this] { Work(); }));
    } catch (const std::exception&) {
      break;  // fewer workers
    }
  }
  Work();
  for (auto& t : threads) t.join();
}

void ScanAhead::Stop() {
  if (g_RunningPool == this) g_RunningPool = nullptr;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    Cancel();
  }
  ready_.notify_all();
  if (first_.joinable()) first_.join();
  started_ = 0;
  workers_ = 0;
  depth_ = 0;
  quit_ = false;
}

// Only the main thread queues and takes: the walk order (ordered_) is
// its own, and what it queues goes to the workers a batch at a time
// (Release), so the lock that the workers share is taken once a batch.
void ScanAhead::Queue(const std::wstring& path, platform::DirectoryPtr directory, const std::wstring& name,
                      uint16_t flags) {
  if (!first_.joinable() && workers_ > 1) StartWorkers();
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
void ScanAhead::Release() {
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

void ScanAhead::Discard() {
  if (depth_ == 0) return;
  std::lock_guard lock(mutex_);
  Cancel();
  ++generation_;
}

// A job found done is taken without the lock: most are, since the workers
// run ahead.
std::shared_ptr<const AheadScan> ScanAhead::Take(const std::wstring& path, uint16_t flags) {
  if (depth_ == 0) return nullptr;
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

// A file queued but not scanned by the main thread (gone meanwhile) is
// passed over, up to `path`: true. A file that was not queued (a named
// stream) passes nothing over: false.
bool ScanAhead::PassOver(std::wstring_view path) {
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
bool ScanAhead::WaitFor(Job& job) {
  std::unique_lock lock(mutex_);
  if (!job.started) {
    job.cancelled = true;  // the worker that meets it passes it by
    return false;
  }
  // Queued work is taken by a busy worker or one that Release or another
  // worker woke; only when every worker sleeps does the main thread wake one.
  if (!todo_.empty() && idle_ == started_) ready_.notify_one();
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
  if (recorder_ == nullptr) {
    finished_.wait(lock, [&] { return job.done.load(); });
  } else {
    WaitForWalk(job, lock);
  }
  mainWaiting_ = false;
  return true;
}

// A worker's walk of a large archive may take long: while the main thread
// waits for it, a break is answered as between files, and an abort ends
// the walk, which the main thread no longer uses.
void ScanAhead::WaitForWalk(Job& job, std::unique_lock<std::mutex>& lock) {
  while (!finished_.wait_for(lock, kBreakPoll, [&] { return job.done.load(); })) {
    if (job.stopWalk) continue;
    lock.unlock();
    const bool abort = g_Run.fUserAbort || CheckUserAbort() == 1;
    lock.lock();
    if (abort) job.stopWalk = true;
  }
}

// The bytes of a done job that the main thread took no longer count; a
// worker that waited for them to drop is woken.
void ScanAhead::Forget(const Job& job) {
  const uint64_t before = bytesAhead_.fetch_sub(job.bytes);
  if (before >= maxBytes_ && before - job.bytes < maxBytes_) {
    std::lock_guard lock(mutex_);
    if (!todo_.empty()) ready_.notify_one();
  }
}

// Under mutex_.
void ScanAhead::Cancel() {
  for (auto& job : ordered_) job->cancelled = true;
  ordered_.clear();
  batch_.clear();
  todo_.clear();
  bytesAhead_ = 0;
}

void ScanAhead::Work() {
  {
    std::lock_guard lock(mutex_);
    ++started_;
  }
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
    Scan(job.get(), recorder_);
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

unsigned ScanWorkerCount(std::optional<std::wstring> setting, unsigned processors) {
  if (setting && !setting->empty() && setting->size() <= 2 &&
      std::all_of(setting->begin(), setting->end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
    const unsigned n = static_cast<unsigned>(std::stoul(*setting));
    if (n >= 1 && n <= kMaxScanWorkers) return n;
  }
  return std::clamp(processors, 1u, kMaxScanWorkers);
}

unsigned ScanWorkersOfRun() {
  if (g_Settings.fAccessTest || !g_Settings.fScanFiles) return 1;
  return ScanWorkerCount(platform::GetEnv("QZCLS_SCAN_WORKERS"), platform::AvailableProcessors());
}

KeepEngineText::KeepEngineText(KeptText* kept) : before_(t_kept) { t_kept = kept; }

KeepEngineText::~KeepEngineText() { t_kept = before_; }

void WriteKeptText(const KeptText& kept, qze::EngineRequest* request) {
  for (const KeptCall& call : kept.calls) {
    void* data = call.type == qze::CbPrintText ? static_cast<void*>(const_cast<char*>(call.text.c_str()))
                                               : static_cast<void*>(const_cast<wchar_t*>(call.wide.c_str()));
    EngineCallback(call.type, call.forRequest ? request : nullptr, data);
  }
}

bool UseScanAhead(const AheadScan& scan, qze::EngineRequest* request, bool findings) {
  if (!scan.usable || (scan.answer.fFound != 0 && !findings)) return false;
  WriteKeptText(scan, request);
  CopyAnswer(scan.answer, request);
  return true;
}

bool CaptureWorkerCallback(uint32_t type, const qze::EngineRequest* request, const void* data, int* result) {
  KeptText* job = t_kept;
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
