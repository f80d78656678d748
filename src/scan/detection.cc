#include "scan/detection.h"

#include <cstring>
#include <memory>

#include "categories/prefix_functions.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "common/temp_name.h"
#include "common/text_compare.h"
#include "engine/engine.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/json_report.h"
#include "output/object_headers.h"
#include "output/progress_line.h"
#include "output/writer.h"
#include "platform/backup_reader.h"
#include "platform/file_actions.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "scan/finding_actions.h"
#include "scan/listing.h"
#include "scan/parallel_scan.h"

namespace qz {

bool mailboxFound = false;

namespace {

// Warning bits and their lines, in the order they are written.
struct WarningLine {
  uint32_t bit;
  MessageId message;
};
constexpr WarningLine kWarningLines[] = {
    {qze::kWarnAccessDenied, MSG_WARN_ACCESS_DENIED}, {qze::kWarnBadLength, MSG_WARN_BAD_LENGTH},
    {qze::kWarnBadDateTime, MSG_WARN_BAD_DATETIME},   {qze::kWarnComTooLarge, MSG_WARN_COM_TOO_LARGE},
    {qze::kWarnBadStart, MSG_WARN_BAD_START},         {qze::kWarnBadExeHeader, MSG_WARN_BAD_EXE_HEADER},
    {qze::kWarnDestroyed, MSG_WARN_DESTROYED},        {qze::kWarnOle2Corrupt, MSG_WARN_OLE2_CORRUPT},
    {qze::kWarnMacroVirus, MSG_WARN_MACRO_VIRUS},
};
// Warnings that only make sense for programs.
constexpr uint32_t kProgramOnlyWarnings =
    qze::kWarnComTooLarge | qze::kWarnBadStart | qze::kWarnBadExeHeader | qze::kWarnDestroyed;

// The lines of ReportStatus: scan stage (up to two lines) and repair stage.
struct StatusLines {
  uint16_t status;
  MessageId scanFirst;
  MessageId scanSecond;
  MessageId repair;
};
constexpr MessageId kNone = static_cast<MessageId>(-1);
constexpr StatusLines kStatusLines[] = {
    {qze::kStatusCannotOpen, MSG_ERR_OPEN_READ, MSG_NOT_SCANNED, MSG_ERR_OPEN_WRITE},
    {qze::kStatusReadError, MSG_ERR_READ, MSG_NOT_SCANNED_COMPLETELY, MSG_ERR_READ},
    {qze::kStatusWriteError, kNone, kNone, MSG_ERR_WRITE},
    {qze::kStatusTempCreate, MSG_ERR_TEMP_CREATE, MSG_NOT_SCANNED_COMPLETELY, MSG_ERR_TEMP_CREATE},
    {qze::kStatusTempRead, MSG_ERR_TEMP_READ, MSG_NOT_SCANNED_COMPLETELY, MSG_ERR_TEMP_READ},
    {qze::kStatusTempWrite, MSG_ERR_TEMP_WRITE, MSG_NOT_SCANNED_COMPLETELY, MSG_ERR_TEMP_WRITE},
};

void WriteMessage(MessageId id) {
  if (id != kNone) WriteLine(MsgText(id));
}

// The first line of a status is its error in the JSON report.
void WriteStatusLines(MessageId first, MessageId second) {
  if (first != kNone) WriteObjectLine(JsonLineType::kError, first);
  WriteMessage(second);
}

// How the scans meet the file: a worker's scan of it, or the main thread's
// own open in the listing's directory (else its path). `identity` is the
// file that the scan reads, as the actions will look for it. Once a finding
// in it may be acted on, the run's parallel scan knows (its actions end when
// the file's handling does).
struct ScanLook {
  explicit ScanLook(ParallelScan* p) : parallel(p) {}
  ~ScanLook() {
    if (acting) parallel->AfterActions();
  }
  ScanLook(const ScanLook&) = delete;
  ScanLook& operator=(const ScanLook&) = delete;

  ParallelScan* parallel;  // null: no worker scans ahead
  bool acting = false;
  std::optional<platform::FileIdentity> identity;
  std::shared_ptr<const AheadScan> ahead;
  platform::RandomAccessFile file;
  bool open = false;
  bool mayHaveStreams = true;  // as the open that the first scan read found it
  // The name of the last scan's finding whole, when the engine handed it out.
  const uint8_t* fullDetection = nullptr;
};

// A finding in the file: files scanned or listed ahead of it may be read
// before its handling changes them, so that handling is the parallel scan's
// actions.
void BeginActions(ScanLook* look) {
  if (look->parallel == nullptr || look->acting || !ActionsMayChangeFiles()) return;
  look->parallel->BeginActions();
  look->acting = true;
}

// Opens a listed file in its listing's directory, once: the open tells
// whether it is there, which file it is and its size, and the first scan
// reads it. False when the file is not opened so (not listed, no regular
// file, any failure): the path then decides, as for a named file.
bool OpenInListing(const FileEntry& entry, ScanLook* look) {
  const platform::DirectoryPtr dir = platform::ListingDirectory(entry.hFind.get());
  platform::FileIdentity identity;
  if (!dir || look->file.OpenIn(*dir, entry.findData.name, &identity) != 0) return false;
  look->identity = identity;
  look->open = true;
  return true;
}

// Whether the file is there, and the path to scan it by; `look` says how it
// was met. A worker's open already told which file it is.
std::optional<std::wstring> LookAtFile(const FileEntry& entry, ScanLook* look) {
  if (g_Settings.fAccessTest) return GetAccessPath(entry, &look->identity);
  // Only the files of listings are scanned ahead: a stream or a named file
  // whose path equals a listed file's must not take that file's scan.
  if (look->parallel != nullptr && entry.hFind) look->ahead = look->parallel->Claim(entry.pszFullPath, ScanFlags());
  if (look->ahead) look->identity = look->ahead->identity;
  if (look->identity || (!look->ahead && OpenInListing(entry, look))) return entry.pszFullPath;
  return GetAccessPath(entry, &look->identity);
}

// The engine scan of the file as `look` holds it open, else by its path.
void ScanAsLooked(ScanLook* look, qze::EngineRequest* request) {
  look->fullDetection = nullptr;
  if (g_Settings.fAccessTest) {
    SendScan(request);
    return;
  }
  qze::NamedOpenFileRequest named;
  std::memset(&named, 0, sizeof named);
  qze::OpenFileRequest& opened = named.opened;
  opened.request = *request;
  // Not open: the engine opens the path itself.
  opened.hFile = look->open ? look->file.descriptor() : -1;
  opened.qwSize = look->open ? look->identity->size : 0;
  ScanNamed(&named);
  look->fullDetection = named.pbDetection;
  *request = opened.request;  // the answer, and whatever the callback put into the request
  if (look->open && g_Settings.fScanStreams) look->mayHaveStreams = platform::MayHaveStreams(look->file);
}

// A name the detection line shows cut is written whole beneath it at report
// level 4, so that findings of names alike in their first 31 bytes can be
// told apart.
// The finding's whole name: the engine's (a length byte and the bytes), or
// the one shown when the engine handed out none.
std::wstring WholeName(const uint8_t* whole, const std::wstring& shown) {
  if (whole == nullptr) return shown;
  return platform::DecodeName(std::string_view(reinterpret_cast<const char*>(whole + 1), whole[0]));
}

void WriteWholeName(const uint8_t* whole, const std::wstring& shown) {
  if (whole == nullptr || g_Settings.nReportLevel < 4 || g_Settings.fSingleLine) return;
  const std::wstring name = WholeName(whole, shown);
  if (name != shown) WriteLineF(MsgText(MSG_INFO_DETECTION_NAME), name);
}

// The first scan of a file: the worker's answer when it can be used,
// otherwise the main thread's scan of the open file (identified anew when
// the worker's open was the one that identified it).
void SendFirstScan(const FileEntry& entry, ScanLook* look, qze::EngineRequest* request) {
  if (g_Settings.fAccessTest) {
    AccessTest(request);
    return;
  }
  if (look->ahead) {
    const bool used = UseScanAhead(*look->ahead, request, !ActionsMayChangeFiles());
    const bool identified = look->identity.has_value();
    if (used) look->mayHaveStreams = look->ahead->mayHaveStreams;
    if (used) look->fullDetection = look->ahead->fullDetection;
    // Its walk as an archive is of the same bytes, to which nothing has
    // been done: a finding that actions may change is never used.
    if (used) look->parallel->KeepArchiveRecord(entry.pszFullPath, look->ahead->archive);
    look->ahead.reset();
    if (used) return;
    if (identified && !OpenInListing(entry, look)) GetAccessPath(entry, &look->identity);
  }
  ScanAsLooked(look, request);
}

// A repair may have put a new file in place of the one scanned: the next
// pass opens and identifies the file anew.
void LookAgain(const FileEntry& entry, ScanLook* look) {
  look->open = false;
  look->identity.reset();
  look->mayHaveStreams = true;
  if (!g_Settings.fAccessTest && OpenInListing(entry, look)) return;
  GetAccessPath(entry, &look->identity);
}

// One pass: scan, and when a finding counts, its line and action. Returns
// 1 for another pass, 0 when the passes end, -1 when the file is dropped
// (a detection name the category table cannot take).
int RunPass(FileEntry* entry, ScanLook* look, qze::EngineRequest* request, FileVerdict* verdict, bool firstPass) {
  request->wFlags = ScanFlags();
  if (firstPass) {
    SendFirstScan(*entry, look, request);
  } else {
    ScanAsLooked(look, request);
  }
  if (request->fFound == 0) {
    ShowSpinner(entry->pszFullPath.c_str(), nullptr);
    return 0;
  }
  const size_t nameLength = strnlen(request->szDetection, sizeof request->szDetection);
  verdict->detection = platform::DecodeName(std::string_view(request->szDetection, nameLength));
  if (!verdict->detection.empty()) BeginActions(look);
  wchar_t prefix[kPrefixChars] = {};
  wchar_t display[kDisplayNameChars] = {};
  wchar_t description[kPrefixDescriptionChars] = {};
  uint32_t flags = 0;
  if (GetPrefix(verdict->detection.c_str(), request->wDetectionType, prefix, display, description, &flags) != 0) {
    return -1;
  }
  if (IsPrefixActive(SelList, prefix) == 0) {
    // The macro-virus bit belongs to the finding: a finding that is not
    // reported must not print its warning either.
    request->dwWarnings &= ~qze::kWarnMacroVirus;
    ShowSpinner(entry->pszFullPath.c_str(), nullptr);
    return 0;
  }
  if (request->dwWarnings & qze::kWarnMacroVirus) {
    g_Run.ExitCode = kExitSuspicious;
    verdict->suspicious = true;
    verdict->alert = false;
  } else {
    g_Run.ExitCode = kExitFound;
    verdict->alert = true;
  }
  request->dwWarnings = 0;
  if (!g_Settings.fSingleLine) PrintFileHeader(entry);
  WritePathLineF(L"%s: [%s] %s <<< %s", std::wstring(MsgText(MSG_ALERT)), verdict->detection,
                 DisplayName(entry->pszFullPath), std::wstring(description));
  WriteWholeName(look->fullDetection, verdict->detection);
  WriteJsonFinding(WholeName(look->fullDetection, verdict->detection), prefix, description, verdict->suspicious);
  if (g_Settings.fSingleLine) fFileHadOutput = false;
  return ActOnFinding(request, verdict) ? 1 : 0;
}

void WriteWarningsAndInformation(FileEntry* entry, qze::EngineRequest* request) {
  if (request->dwInfo & qze::kInfoMailbox) mailboxFound = true;
  if (request->dwWarnings != 0 && !IsProgramFile(entry->pszFullPath)) request->dwWarnings &= ~kProgramOnlyWarnings;
  if (request->wStatus != qze::kStatusOk || request->dwWarnings != 0) PrintFileHeader(entry);
  ReportStatus(ScanStage::kScan, false, request->wStatus);
  if (request->dwWarnings != 0) {
    ++g_Counters.nWarnings;
    for (const auto& w : kWarningLines) {
      if (request->dwWarnings & w.bit) WriteObjectLine(JsonLineType::kWarning, w.message);
    }
  }
  if ((request->dwInfo & qze::kInfoBootImage) && g_Settings.nReportLevel >= 4) {
    WriteObjectLine(JsonLineType::kInfo, MSG_INFO_BOOT_IMAGE);
  }
  if (request->dwInfo & qze::kInfoMacrosDeleted) {
    request->dwInfo &= ~qze::kInfoMacros;
    PrintFileHeader(entry);
    WriteObjectLine(JsonLineType::kInfo, MSG_INFO_MACROS_DELETED);
  }
  if (request->dwInfo & qze::kInfoMacros) {
    g_Run.fMacroFound = true;
    if (g_Settings.nReportLevel >= 4) {
      PrintFileHeader(entry);
      WriteObjectLine(JsonLineType::kInfo, MSG_INFO_MACROS);
    }
  }
}

}  // namespace

bool ActionsMayChangeFiles() {
  const RunSettings& s = g_Settings;
  return s.fRepair || s.fDelete || s.fRename || s.nQuaMode != kQuaNone || s.fMacroDelAll || s.fMacroDelDoc;
}

uint16_t ScanFlags() {
  const RunSettings& s = g_Settings;
  uint16_t flags = 0;
  if (s.fRepair) flags |= qze::kScanRepair;
  if (s.fVerbose) flags |= qze::kScanVerbose;
  if (s.fScanPacked) flags |= qze::kScanPacked;
  if (s.fMacroDelAll) flags |= qze::kScanMacroDeleteAll;
  if (s.fDefaultSelection) flags |= qze::kScanDefaultSelection;
  if (!s.fMacroNoHeur) flags |= qze::kScanMacroHeuristic;
  if (s.nHeuristic == 1) flags |= qze::kScanHeuristicLow;
  if (s.nHeuristic == 2) flags |= qze::kScanHeuristicMedium;
  if (s.nHeuristic == 3) flags |= qze::kScanHeuristicHigh;
  return flags;
}

void ScanFile(FileEntry* entry, ParallelScan* parallel) {
  // Identified before the scan, as the actions will look for it, so that a
  // file put under its name meanwhile is not taken for it.
  SetJsonObject(entry->pszFullPath);
  ScanLook look(parallel);
  auto accessPath = LookAtFile(*entry, &look);
  if (!accessPath) return;
  std::optional<platform::FileIdentity>& identity = look.identity;
  ++g_Counters.nFiles;

  OwnedRequest owned;
  owned.path = std::move(*accessPath);
  qze::EngineRequest* request = &owned.request;
  std::wstring tempName = g_Settings.szTempDir;
  if (MakeTempName(g_Settings.szTempDir.c_str(), &tempName) != 0) {
    WriteObjectLine(JsonLineType::kError, MSG_ERR_TEMP_CREATE);
    ++g_Counters.nWarnings;
    g_Run.fScanIncomplete = true;
    return;
  }
  request->pszTempName = new wchar_t[g_Settings.szTempDir.size() + 301]();
  std::wmemcpy(request->pszTempName, tempName.c_str(), tempName.size() + 1);
  request->pszPath = owned.path.c_str();
  request->pszName = owned.path.c_str();
  request->pEntry = entry;

  FileVerdict verdict;
  verdict.fixedObject = entry->fStandardInput;
  for (int pass = 0; pass < kMaxScanPasses; ++pass) {
    verdict.lastPass = pass == kMaxScanPasses - 1;
    const int next = RunPass(entry, &look, request, &verdict, pass == 0);
    if (next < 0) return;
    // A repair may have put a new file in place of the one scanned.
    if (next > 0) LookAgain(*entry, &look);
    if (next == 0) break;
  }

  // A file that nothing was found in is as it was scanned: what its open
  // said of its attributes holds for its streams.
  entry->fNoStreams = !look.mayHaveStreams && verdict.detection.empty();
  WriteWarningsAndInformation(entry, request);
  if (g_Settings.fMacroDelDoc && verdict.suspicious && (request->dwInfo & qze::kInfoMacros)) {
    verdict.deleteWanted = true;
  }
  if (verdict.alert) ++g_Counters.nAlerts;
  if (verdict.suspicious) ++g_Counters.nSuspicious;
  ApplyFileActions(entry, owned.path, identity, request->fFound != 0, verdict);
}

void SendScan(qze::EngineRequest* request) {
  if (g_Settings.fAccessTest) {
    AccessTest(request);
  } else {
    CallEngine(qze::CmdScanFile, request);
  }
}

uint16_t AccessTest(qze::EngineRequest* request) {
  request->fFound = 0;
  request->wStatus = qze::kStatusOk;
  request->dwWarnings = 0;
  request->dwInfo = 0;
  platform::File file;
  if (int err = platform::OpenForRead(request->pszPath, &file)) {
    request->dwWarnings = qze::kWarnAccessDenied;
    request->wOsError = static_cast<uint16_t>(err);
    request->wStatus = qze::kStatusCannotOpen;
    return request->wStatus;
  }
  uint64_t size = 0;
  file.GetSize(&size);
  if (size > 5) {
    char scratch[512];
    const size_t want = size < sizeof scratch ? static_cast<size_t>(size) : sizeof scratch;
    size_t got = 0;
    const int err = file.Read(scratch, want, &got);
    if (got < want) {
      request->wOsError = static_cast<uint16_t>(err);
      request->wStatus = qze::kStatusReadError;
    }
  }
  return request->wStatus;
}

void ReportStatus(ScanStage stage, bool suspicious, uint16_t status) {
  // A scan that did not read its object whole found nothing in what it missed.
  if (stage == ScanStage::kScan && status != qze::kStatusOk) g_Run.fScanIncomplete = true;
  for (const auto& row : kStatusLines) {
    if (row.status != status) continue;
    if (stage == ScanStage::kScan) {
      WriteStatusLines(row.scanFirst, row.scanSecond);
    } else {
      WriteStatusLines(row.repair, kNone);
    }
    break;
  }
  if (stage == ScanStage::kRepair) {
    WriteObjectLine(JsonLineType::kError, suspicious ? MSG_SUSP_NOT_REMOVED : MSG_NOT_REPAIRED);
  }
}

bool IsProgramFile(std::wstring_view path) {
  const size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring_view::npos) return false;
  const std::wstring_view extension = path.substr(dot + 1);
  return EqualsNoCase(extension, L"COM") || EqualsNoCase(extension, L"EXE");
}

}  // namespace qz
