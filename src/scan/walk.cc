#include "scan/walk.h"

#include <memory>
#include <string>

#include "common/path_lists.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/json_report.h"
#include "output/object_headers.h"
#include "output/progress_line.h"
#include "output/user_abort.h"
#include "output/writer.h"
#include "scan/detection.h"
#include "scan/listing.h"
#include "scan/parallel_scan.h"
#include "scan/selection.h"
#include "scan/standard_input.h"
#include "scan/streams.h"

namespace qz {
namespace {

bool AbortRequested() { return g_Run.fUserAbort || CheckUserAbort() == 1; }

// An abort confirmed by the user drops what was scanned ahead.
bool AbortConfirmed(const WalkContext& walk) {
  if (!AbortRequested()) return false;
  if (walk.parallel != nullptr) walk.parallel->Discard();
  return true;
}

void ReportNotListed(const std::wstring& dir) {
  const std::wstring shown = dir.size() > 1 && dir.back() == L'/' ? dir.substr(0, dir.size() - 1) : dir;
  SetJsonObject(shown);
  WritePathLineF(MsgText(MSG_DIR_NOT_LISTED), DisplayName(shown));
  WriteJsonMessage(JsonLineType::kWarning, MSG_DIR_NOT_LISTED);
  ++g_Counters.nWarnings;
  g_Run.fScanIncomplete = true;
}

void ScanListedFiles(const WalkContext& walk, FileEntry* entry) {
  do {
    if (AbortConfirmed(walk)) return;
    if (IsSelected(entry->pszFullPath, entry->pszFileName())) {
      if (walk.parallel != nullptr) walk.parallel->QueueAfter(entry->findData.name);
      ScanOneFile(walk, entry);
    }
  } while (NextFile(entry) == 0);
}

void WalkSubdirectories(const WalkContext& walk, FileEntry* entry, size_t dirLength) {
  for (int rc = RestartForDirectories(entry); rc == 0; rc = NextDirectory(entry)) {
    if (AbortConfirmed(walk)) return;
    if (g_Settings.fScanStreams) ScanStreams(walk, entry);
    g_Run.szCurPath.resize(dirLength);
    g_Run.szCurPath += entry->findData.name;
    WalkDirectory(walk, entry);
    g_Run.szCurPath.resize(dirLength);
  }
}

}  // namespace

void ScanFileList(const WalkContext& walk) {
  FileEntry entry;
  for (const auto& path : FileList) {
    if (path == kStandardInputEntry) {
      ScanStandardInput(walk);
      continue;
    }
    MakeFileEntry(path, &entry);  // a missing file still gets its (empty) header
    ScanOneFile(walk, &entry);
    entry = FileEntry();
  }
}

void WalkDirectory(const WalkContext& walk, FileEntry* parent) {
  ++g_Counters.nDirectories;
  std::wstring& dir = g_Run.szCurPath;
  if (dir.empty() || dir.back() != L'/') dir.push_back(L'/');
  const size_t dirLength = dir.size();

  fDirHeaderShown = false;
  if (g_Settings.nReportLevel >= 2) PrintDirectoryHeader();
  if (g_Run.fStdoutIsConsole && !fDirHeaderShown && !g_Settings.fQuiet) ShowProgress(dir);

  if (parent == nullptr && walk.parallel != nullptr) walk.parallel->StartWalk(dir);
  std::unique_ptr<FileEntry> entry;
  const int listed = OpenListing(dir, &entry, parent, walk.parallel);
  if (listed == 0) ScanListedFiles(walk, entry.get());
  // What a directory that cannot be listed holds was not scanned: that is
  // said, and the run is not clean.
  if (!entry) ReportNotListed(dir);
  // The files are done: their directory need not stay open while the
  // subtree is walked.
  if (entry) platform::ReleaseListingDirectory(entry->hFind.get());
  if (g_Settings.fSubDirs && entry && entry->fHasSubdirs && !g_Run.fUserAbort) {
    WalkSubdirectories(walk, entry.get(), dirLength);
  }
  if (parent == nullptr && walk.parallel != nullptr) walk.parallel->EndWalk();
}

int OfferToArchiveRecursion(const WalkContext& walk, FileEntry* entry) {
  if (walk.scanArchive == nullptr) return 0;
  std::shared_ptr<const ArchiveRecord> ahead;
  if (walk.parallel != nullptr) ahead = walk.parallel->TakeArchiveRecord(entry->pszFullPath);
  const int result = walk.scanArchive(entry, ahead.get());
  if (result > 0 && walk.parallel != nullptr && ActionsMayChangeFiles()) walk.parallel->AfterActions();
  return result;
}

void ScanOneFile(const WalkContext& walk, FileEntry* entry) {
  fFileHeaderShown = false;
  fFileHadOutput = false;
  if (g_Settings.nReportLevel >= 3) PrintFileHeader(entry);
  if (g_Run.fStdoutIsConsole && !fFileHeaderShown && !g_Settings.fQuiet) ShowProgress(entry->pszFullPath);
  entry->fNoStreams = false;
  if (g_Settings.fScanFiles) ScanFile(entry, walk.parallel);
  OfferToArchiveRecursion(walk, entry);
  if (g_Settings.fScanStreams && !entry->fNoStreams && !entry->fStandardInput) ScanStreams(walk, entry);
  entry->fNoStreams = false;
  mailboxFound = false;
  if (fFileHadOutput) WriteLine(L"");
}

}  // namespace qz
