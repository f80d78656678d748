// Engine scans of the files ahead of the walk, run on worker threads while
// the main thread handles the files in walk order. Everything a run writes
// or changes stays on the main thread: a worker only sends CmdScanFile with
// a request of its own and keeps what the engine said through the callback
// (its text) with the file. When the main thread reaches the file, it takes
// that answer in place of its own first scan and writes the kept text then,
// so the output is byte for byte that of a run without workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_actions.h"
#include "qze/engine_records.h"

namespace qz {

// The most workers a run starts.
constexpr unsigned kMaxScanWorkers = 16;

// Workers of a run: the value of QZCLS_SCAN_WORKERS when it is a number
// from 1 to 16, otherwise the processors this process may run on, at most
// 16. With 1 the main thread scans every file itself.
unsigned ScanWorkerCount(std::optional<std::wstring> setting, unsigned processors);

// Starts the workers of the run's scan phase (none when the count is 1,
// with -d2 or without file scans). They stop at StopScanAhead or at exit.
void StartScanAhead();
void StopScanAhead();
// How many files the walk may keep queued ahead of the one it handles
// (a fixed number per worker); 0 while no worker runs. The walk queues
// them in batches of half of it.
size_t ScanAheadDepth();
// How many queued files the main thread has not taken yet.
size_t ScanAheadPending();
// Queues the engine scan of the file at `path` with scan flags `flags` (the
// walk's next files, in walk order); StartQueuedScans hands what was queued
// to the workers. A worker opens the file as `name` in `directory`, the
// listing's, and hands the engine that open file; without a directory, or
// when that open fails, the engine opens the path.
void QueueScanAhead(const std::wstring& path, platform::DirectoryPtr directory, const std::wstring& name,
                    uint16_t flags);
void StartQueuedScans();
// Counts the times the queue was emptied by DiscardScanAhead, so a caller
// knows that files it queued before must be queued again.
uint64_t ScanAheadGeneration();
// Drops every queued answer: after an abort, and after a file whose handling
// may have changed files on disk, so no file is judged from a scan that ran
// before that change.
void DiscardScanAhead();
// A worker's scan of one file.
struct AheadScan;
// When the next queued file is `path`, scanned with `flags`, waits for the
// worker's scan of it and hands it to the caller; null when the next queued
// file is another one (or none is queued).
std::shared_ptr<const AheadScan> ClaimScanAhead(const std::wstring& path, uint16_t flags);
// The file the worker's scan read, as its open found it; nullopt when the
// worker could not open it in its directory and the engine opened the path.
std::optional<platform::FileIdentity> ScannedIdentity(const AheadScan& scan);
// False when the worker's open found the file without extended attributes
// (so without streams); asked only when streams are scanned.
bool ScannedFileMayHaveStreams(const AheadScan& scan);
// Writes the scan's kept engine text through the callback for `request` and
// fills the request's answer fields: true. False when the caller must scan
// itself: also for an answer with a finding unless `findings` (a file that
// actions may change is scanned by the main thread).
bool UseScanAhead(const AheadScan& scan, qze::EngineRequest* request, bool findings);

// The engine callback's part on a worker: true when the call was made on a
// worker thread and is answered here (*result holds the answer).
bool CaptureWorkerCallback(uint32_t type, const qze::EngineRequest* request, const void* data,
                           int* result);

}  // namespace qz
