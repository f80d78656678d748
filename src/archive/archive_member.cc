#include <chrono>
#include <cstring>
#include <cwchar>

#include "archive/archive_record.h"
#include "archive/archive_walk.h"
#include "categories/prefix_functions.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "common/temp_name.h"
#include "engine/engine.h"
#include "engine/scan_ahead.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/json_report.h"
#include "output/object_headers.h"
#include "output/progress_line.h"
#include "output/writer.h"
#include "platform/text_encoding.h"
#include "scan/detection.h"

namespace qz {
namespace {

// A member is never repaired and never has its macros removed.
constexpr uint16_t kMemberExcludedFlags = qze::kScanRepair | qze::kScanMacroDeleteAll;
constexpr size_t kMaxDetectionChars = 32;
constexpr size_t kMaxDescriptionChars = 128;

void WriteMemberLine(FileEntry* entry, const std::wstring& memberName) {
  WritePathLineF(L"%s/%s", DisplayName(entry->pszFullPath), DisplayName(memberName));
}

void ShowCleanMember(FileEntry* entry, const std::wstring& memberName) {
  ShowSpinner(entry->pszFullPath.c_str(), memberName.c_str());
  if (g_Settings.nReportLevel >= 3) WriteMemberLine(entry, memberName);
}

// A member the engine could not read whole is not clean: it is named, with
// the lines of its status, and leaves the run incomplete.
void ShowUnscannedMember(FileEntry* entry, const std::wstring& memberName, uint16_t status) {
  PrintFileHeader(entry);
  WriteMemberLine(entry, memberName);
  ReportStatus(ScanStage::kScan, false, status);
}

// The lines of one member's scan are about the member; those after it
// about the archive again.
struct JsonMemberScope {
  JsonMemberScope(const FileEntry& e, const std::wstring& member) : entry(e) {
    SetJsonObject(entry.pszFullPath, member);
  }
  ~JsonMemberScope() { SetJsonObject(entry.pszFullPath); }
  JsonMemberScope(const JsonMemberScope&) = delete;
  JsonMemberScope& operator=(const JsonMemberScope&) = delete;
  const FileEntry& entry;
};

// The lines and counts of a member's scan from the engine's answer; 1 when
// it reported a finding of an active category.
int WriteMemberAnswer(const qze::EngineRequest& answer, const uint8_t* whole, FileEntry* entry,
                      std::wstring* detection, const std::wstring& memberName) {
  const qze::EngineRequest* request = &answer;
  ++g_Counters.nFiles;
  if (request->fFound == 0) {
    if (request->wStatus != qze::kStatusOk) {
      ShowUnscannedMember(entry, memberName, request->wStatus);
    } else {
      ShowCleanMember(entry, memberName);
    }
    return 0;
  }
  if (request->dwInfo & qze::kInfoMailbox) mailboxFound = true;
  const size_t nameLength = strnlen(request->szDetection, sizeof request->szDetection);
  const std::wstring shown = platform::DecodeName(std::string_view(request->szDetection, nameLength));
  *detection = shown.substr(0, kMaxDetectionChars);
  const std::wstring fullDetection =
      whole ? platform::DecodeName(std::string_view(reinterpret_cast<const char*>(whole + 1), whole[0])) : shown;
  wchar_t prefix[kPrefixChars] = {};
  wchar_t display[kDisplayNameChars] = {};
  wchar_t description[kPrefixDescriptionChars] = {};
  uint32_t status = 0;
  if (GetPrefix(detection->c_str(), request->wDetectionType, prefix, display, description, &status) != 0) return 0;
  if (IsPrefixActive(SelList, prefix) == 0) {
    ShowCleanMember(entry, memberName);
    return 0;
  }
  const std::wstring fullDescription = description;
  description[kMaxDescriptionChars] = L'\0';
  if (request->dwWarnings & qze::kWarnMacroVirus) {
    g_Run.ExitCode = kExitSuspicious;
    ++g_Counters.nSuspicious;
  } else {
    g_Run.ExitCode = kExitFound;
    ++g_Counters.nAlerts;
  }
  if (!g_Settings.fSingleLine) PrintFileHeader(entry);
  WritePathLineF(L"%s: [%s] %s --> %s <<< %s", std::wstring(MsgText(MSG_ALERT)), *detection,
                 DisplayName(entry->pszFullPath), DisplayName(memberName), std::wstring(description));
  WriteJsonFinding(fullDetection, prefix, fullDescription, (request->dwWarnings & qze::kWarnMacroVirus) != 0);
  if (g_Settings.fSingleLine) fFileHadOutput = false;
  return 1;
}

}  // namespace

bool BuildMemberRequest(const std::wstring& path, const std::wstring& memberName, OwnedRequest* owned) {
  owned->path = path;
  qze::EngineRequest* request = &owned->request;
  std::wstring tempName = g_Settings.szTempDir;
  if (MakeTempName(g_Settings.szTempDir.c_str(), &tempName) != 0) return false;
  request->pszTempName = new wchar_t[tempName.size() + 301]();
  std::wmemcpy(request->pszTempName, tempName.c_str(), tempName.size() + 1);
  request->pszPath = owned->path.c_str();
  request->pszName = memberName.c_str();
  request->pEntry = nullptr;
  request->wFlags = ScanFlags() & ~kMemberExcludedFlags;
  return true;
}

int ScanArchiveMember(const std::wstring& memberPath, FileEntry* entry, std::wstring* detection,
                      const std::wstring& memberName, const ContainerChain& containers, FileBudget* budget) {
  const JsonMemberScope jsonObject(*entry, memberName);
  OwnedRequest owned;
  if (!BuildMemberRequest(memberPath, memberName, &owned)) {
    WriteObjectLine(JsonLineType::kError, MSG_ERR_TEMP_CREATE);
    ++g_Counters.nWarnings;
    g_Run.fScanIncomplete = true;
    return 0;
  }
  qze::EngineRequest* request = &owned.request;
  // By path, with the finding's whole name for the JSON report and the
  // containers for the signatures that ask for them.
  qze::NamedOpenFileRequest named;
  std::memset(&named, 0, sizeof named);
  named.opened.request = *request;
  named.opened.hFile = -1;
  const auto start = std::chrono::steady_clock::now();
  ScanNamed(&named, containers);
  ChargeScanToBudget(budget, start, named.opened.request.dwInfo);
  *request = named.opened.request;  // the answer, and whatever the callback put into the request
  return WriteMemberAnswer(*request, named.pbDetection, entry, detection, memberName);
}

int WriteArchiveMemberScan(const MemberRecord& member, FileEntry* entry, std::wstring* detection) {
  const JsonMemberScope jsonObject(*entry, member.name);
  qze::EngineRequest request{};  // the engine named a member's request, which has no entry
  WriteKeptText(member, &request);
  return WriteMemberAnswer(member.answer, member.fullDetection, entry, detection, member.name);
}

}  // namespace qz
