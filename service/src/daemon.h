// What every connection of the daemon shares: the configuration, the
// libraries, the definitions serving now, the scan threads, the counters,
// and the requests to reload or to stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "archive_library.h"
#include "config.h"
#include "definitions.h"
#include "object_scan.h"
#include "work_queue.h"

namespace qz::service {

struct Daemon {
  ServiceConfig config;
  EngineLibrary engine;
  std::unique_ptr<ArchiveLibrary> archives;  // null with ScanArchive no
  CurrentDefinitions definitions;
  std::wstring szDefinitionDirectory;  // ending in '/'
  std::unique_ptr<WorkQueue> queue;

  std::atomic<int> nConnections{0};  // open, waiting or served
  std::atomic<uint64_t> qwRequests{0};
  std::atomic<uint64_t> qwFindings{0};
  std::atomic<bool> fStopping{false};

  // From RELOAD, SHUTDOWN, the signals and the watch of the definition
  // files; the reload thread and the accepting loop act on them.
  void RequestReload();
  void RequestShutdown();
  int nWakeFd = -1;  // the accepting loop's wake pipe
  std::mutex reloadLock;
  std::condition_variable reloadWake;
  bool fReloadRequested = false;  // under reloadLock

  // The scanner of a new request: the definitions serving now, which the
  // request keeps until it ends.
  ObjectScanner Scanner() const { return {definitions.Get(), archives.get()}; }
};

}  // namespace qz::service
