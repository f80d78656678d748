#include "scan/walk.h"

#include <deque>
#include <memory>
#include <string>

#include "archive/archive_walk.h"
#include "common/path_lists.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "engine/scan_ahead.h"
#include "output/object_headers.h"
#include "output/progress_line.h"
#include "output/user_abort.h"
#include "output/writer.h"
#include "scan/detection.h"
#include "scan/listing.h"
#include "scan/selection.h"
#include "scan/streams.h"

namespace qz {
namespace {

bool AbortRequested() { return g_Run.fUserAbort || CheckUserAbort() == 1; }

void ScanListedFiles(FileEntry* entry) {
  do {
    if (AbortRequested()) return;
    if (IsSelected(entry->pszFullPath, entry->pszFileName())) ScanOneFile(entry);
  } while (NextFile(entry) == 0);
}

// A file of the listing met ahead of its turn.
struct ListedFile {
  platform::FindData data;
  std::wstring path;
  bool selected = false;
  bool queued = false;
};

// The same walk over the listing with workers: the next files of the
// listing are queued for a scan ahead, and each is handled in its turn.
void ScanListedFilesAhead(FileEntry* entry, size_t depth) {
  const uint16_t flags = ScanFlags();
  const platform::DirectoryPtr directory = platform::ListingDirectory(entry->hFind.get());
  // Each delivered file goes into `ahead` at once: handling a file makes
  // the entry hold that one.
  std::deque<ListedFile> ahead;
  const auto keep = [&] {
    ahead.push_back({entry->findData, entry->pszFullPath, IsSelected(entry->pszFullPath, entry->pszFileName())});
  };
  keep();
  bool more = true;
  uint64_t generation = ScanAheadGeneration();
  for (;;) {
    bool queue = false;
    if (generation != ScanAheadGeneration()) {
      generation = ScanAheadGeneration();
      for (auto& file : ahead) file.queued = false;
      queue = true;
    }
    if (more && ahead.size() <= depth / 2) {
      while (more && ahead.size() < depth) {
        more = NextFile(entry) == 0;
        if (more) keep();
      }
      queue = true;
    }
    if (queue) {
      for (auto& file : ahead) {
        if (file.selected && !file.queued) QueueScanAhead(file.path, directory, file.data.name, flags);
        file.queued = true;
      }
      StartQueuedScans();
    }
    if (ahead.empty()) return;
    if (AbortRequested()) {
      DiscardScanAhead();
      return;
    }
    const ListedFile file = std::move(ahead.front());
    ahead.pop_front();
    if (!file.selected) continue;
    ReturnToFile(entry, file.data);
    ScanOneFile(entry);
  }
}

void WalkSubdirectories(FileEntry* entry, size_t dirLength) {
  for (int rc = RestartForDirectories(entry); rc == 0; rc = NextDirectory(entry)) {
    if (AbortRequested()) return;
    if (g_Settings.fScanStreams) ScanStreams(entry);
    g_Run.szCurPath.resize(dirLength);
    g_Run.szCurPath += entry->findData.name;
    WalkDirectory(entry);
    g_Run.szCurPath.resize(dirLength);
  }
}

}  // namespace

void ScanFileList() {
  FileEntry entry;
  for (const auto& path : FileList) {
    MakeFileEntry(path, &entry);  // a missing file still gets its (empty) header
    ScanOneFile(&entry);
    entry = FileEntry();
  }
}

void WalkDirectory(FileEntry* parent) {
  ++g_Counters.nDirectories;
  std::wstring& dir = g_Run.szCurPath;
  if (dir.empty() || dir.back() != L'/') dir.push_back(L'/');
  const size_t dirLength = dir.size();

  fDirHeaderShown = false;
  if (g_Settings.nReportLevel >= 2) PrintDirectoryHeader();
  if (g_Run.fStdoutIsConsole && !fDirHeaderShown && !g_Settings.fQuiet) ShowProgress(dir);

  std::unique_ptr<FileEntry> entry;
  if (OpenListing(dir, &entry, parent) == 0) {
    if (const size_t depth = ScanAheadDepth()) {
      ScanListedFilesAhead(entry.get(), depth);
    } else {
      ScanListedFiles(entry.get());
    }
  }
  // The files are done: their directory need not stay open while the
  // subtree is walked.
  if (entry) platform::ReleaseListingDirectory(entry->hFind.get());
  if (g_Settings.fSubDirs && entry && entry->fHasSubdirs && !g_Run.fUserAbort) {
    WalkSubdirectories(entry.get(), dirLength);
  }
}

void ScanOneFile(FileEntry* entry) {
  fFileHeaderShown = false;
  fFileHadOutput = false;
  if (g_Settings.nReportLevel >= 3) PrintFileHeader(entry);
  if (g_Run.fStdoutIsConsole && !fFileHeaderShown && !g_Settings.fQuiet) ShowProgress(entry->pszFullPath);
  if (g_Settings.fScanFiles) ScanFile(entry);
  if (g_Settings.fArchives && g_Run.fArchiveLibLoaded) ScanArchiveFile(entry);
  if (g_Settings.fScanStreams) ScanStreams(entry);
  mailboxFound = false;
  if (fFileHadOutput) WriteLine(L"");
}

}  // namespace qz
