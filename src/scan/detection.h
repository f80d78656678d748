// One file handed to the engine, and the verdict on its answer: the
// detection line, a new scan after each repair, warnings and information
// lines, counters and exit code. What is done to the file is
// finding_actions.h's.
#pragma once

#include <cstring>
#include <string>

#include "common/file_entry.h"
#include "qze/engine_records.h"

namespace qz {

// Set when the engine reports a mailbox; blocks quarantine, rename and
// delete of the file until the per-file dispatch clears it.
extern bool mailboxFound;

// An engine that keeps finding after reporting every repair as done would
// keep a file in its passes for ever; a file gets at most this many. A
// finding in the last of them is handled as one that cannot be repaired.
constexpr int kMaxScanPasses = 16;

class ParallelScan;

// The scans and the handling of one file; `parallel` is the run's scan
// ahead of the walk, null when there is none.
void ScanFile(FileEntry* entry, ParallelScan* parallel);

// Whether handling a finding may change files on disk (repair, delete,
// rename, quarantine, macro removal): what was scanned and listed ahead of
// the walk is then dropped after each finding.
bool ActionsMayChangeFiles();

// The scan flags that the settings ask for (repair and macro removal
// included; callers that must not repair clear those bits).
uint16_t ScanFlags();

// The request of one engine scan and the buffers it owns. The temporary
// name is allocated as the engine callback allocates its names, since the
// engine may free and replace it through the callback.
struct OwnedRequest {
  qze::EngineRequest request;
  std::wstring path;

  OwnedRequest() { std::memset(&request, 0, sizeof request); }
  ~OwnedRequest() { delete[] request.pszTempName; }
  OwnedRequest(const OwnedRequest&) = delete;
  OwnedRequest& operator=(const OwnedRequest&) = delete;
};

// The engine scan of one request by its path, or the file-access test with
// -d2. (The first scan of a listed file reads the file as it was opened, or
// takes the answer of a worker that scanned it ahead.)
void SendScan(qze::EngineRequest* request);
// -d2: opens the file and reads its first 512 bytes instead of scanning.
uint16_t AccessTest(qze::EngineRequest* request);

enum class ScanStage { kScan, kRepair };
// The error lines of a status code of a scan or a repair; a scan's failure
// leaves the run incomplete.
void ReportStatus(ScanStage stage, bool suspicious, uint16_t status);

// True when the text after the path's last '.' is COM or EXE (any case).
bool IsProgramFile(std::wstring_view path);

}  // namespace qz
