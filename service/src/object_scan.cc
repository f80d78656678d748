#include "object_scan.h"

#include <chrono>
#include <cstring>
#include <cwchar>

#include "categories/prefix_functions.h"
#include "common/file_budget.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"
#include "temp_files.h"

namespace qz::service {
namespace {

// The program's defaults: packed programs unpacked, the default selection,
// the macro heuristic; nothing repaired.
constexpr uint16_t kScanFlags = qze::kScanPacked | qze::kScanDefaultSelection | qze::kScanMacroHeuristic;

SelListEntry* g_Selection = nullptr;

// Whether a finding of this name is reported with the default selection.
bool IsReported(const std::string& name, uint16_t variant) {
  const std::wstring wide = platform::DecodeName(name);
  wchar_t prefix[kPrefixChars] = {};
  wchar_t display[kDisplayNameChars] = {};
  wchar_t description[kPrefixDescriptionChars] = {};
  uint32_t flags = 0;
  if (GetPrefix(wide.c_str(), variant, prefix, display, description, &flags) != 0) return false;
  return IsPrefixActive(g_Selection, prefix) != 0;
}

class Walk {
 public:
  Walk(const ObjectScanner& scanner, bool allMatches, uint64_t fileBytes, ScanOutcome* outcome)
      : scanner_(scanner), allMatches_(allMatches), budget_(fileBytes), outcome_(outcome) {}

  // The engine on one file, which lies in `containers`; false when the scan
  // is to stop.
  bool ScanFile(const std::wstring& path, const std::wstring& name, const ContainerChain& containers) {
    const bool isMember = !containers.empty();
    // The command that hands the finding's name out whole (the published
    // collections have names longer than szDetection, and clients get them
    // whole) and judges the signatures that ask for the containers. hFile
    // -1: the engine opens the path itself.
    qze::ContainedOpenFileRequest contained;
    std::memset(&contained, 0, sizeof contained);
    contained.pbContainers = containers.data();
    contained.dwContainers = static_cast<uint32_t>(containers.size());
    qze::NamedOpenFileRequest& named = contained.named;
    named.opened.hFile = -1;
    qze::EngineRequest& request = named.opened.request;
    std::wstring tempName = TempDirectory() + NewTempName();
    request.pszPath = path.c_str();
    request.pszName = name.c_str();
    request.pszTempName = tempName.data();
    request.wFlags = kScanFlags;
    const auto start = std::chrono::steady_clock::now();
    scanner_.definitions->Call(qze::CmdScanOpenFileContained, &contained);
    // The emulations of members share the file's budget, as in the program.
    if (isMember) ChargeScanToBudget(&budget_, start, request.dwInfo);
    if (!isMember && (request.wStatus == qze::kStatusCannotOpen || request.wStatus == qze::kStatusReadError)) {
      outcome_->error = platform::EncodeName(platform::SystemErrorText(
          request.wOsError != 0 ? request.wOsError : static_cast<int>(platform::kErrReadFault)));
      return false;
    }
    if (request.fFound == 0) return true;
    const std::string detection(request.szDetection, strnlen(request.szDetection, sizeof request.szDetection));
    // The category comes from the name as the program reads it.
    if (!IsReported(detection, request.wDetectionType)) return true;
    outcome_->found.push_back(
        named.pbDetection != nullptr
            ? std::string(reinterpret_cast<const char*>(named.pbDetection + 1), named.pbDetection[0])
            : detection);
    return allMatches_;
  }

  // What of the file's budget was used up (kNo while the walk may go on).
  FileBudget::Spent spent() const { return budget_.spent(); }

  // The archive library on one file; false when the scan is to stop.
  bool WalkArchive(const std::wstring& path, int depth, const ContainerChain& outer) {
    if (scanner_.archives == nullptr || depth > kMaxArchiveDepth) return true;
    const ArchiveLibrary& library = *scanner_.archives;
    void* archive = library.Open(path);
    if (archive == nullptr) return true;
    const ContainerChain containers = InnerChain(outer, library.Kind(archive));
    bool go = true;
    qzpack::ArchiveMemberEntry* member = nullptr;
    for (int32_t more = library.First(archive, &member); go && more != 0; more = library.Next(archive, &member)) {
      if (member == nullptr) continue;
      // Empty members and directories are objects too: millions of them
      // cost time as any member does.
      if (budget_.Charge() != FileBudget::Spent::kNo) {
        go = false;
        break;
      }
      if ((member->dwAttributes & qzpack::kMemberNotFile) != 0) continue;
      go = HandleMember(archive, *member, depth, containers);
    }
    library.Close(archive);
    return go;
  }

 private:
  bool HandleMember(void* archive, const qzpack::ArchiveMemberEntry& member, int depth,
                    const ContainerChain& containers) {
    const std::wstring name =
        platform::DecodeName(std::string_view(member.szName, strnlen(member.szName, sizeof member.szName)));
    const std::wstring tempName = NewTempName();
    const int32_t rc = scanner_.archives->Extract(archive, &member, TempDirectory(), tempName);
    // A member that cannot be extracted (damaged, encrypted, over a limit)
    // is passed over, as the program passes it over with a warning; of one
    // cut short, the part before the cut is scanned, as the program does.
    if (rc != qzpack::kExtractOk && rc != qzpack::kExtractSizeUnknown && rc != qzpack::kExtractPartial) return true;
    const std::wstring extracted = TempDirectory() + tempName;
    bool go = ScanFile(extracted, name, containers);
    if (go) go = WalkArchive(extracted, depth + 1, containers);
    platform::RemoveFile(extracted);
    return go;
  }

  const ObjectScanner& scanner_;
  bool allMatches_;
  FileBudget budget_;
  ScanOutcome* outcome_;
};

// The file's size as the walk starts, for its budget; 0 when unknown.
uint64_t SizeOf(const std::wstring& path) {
  uint64_t size = 0;
  platform::File file;
  if (platform::OpenForRead(path, &file) != 0 || file.GetSize(&size) != 0) size = 0;
  file.Close();
  return size;
}

}  // namespace

bool PrepareCategorySelection() { return GetSelList(&g_Selection) == 0; }

ScanOutcome ScanObject(const ObjectScanner& scanner, const std::wstring& path, bool allMatches) {
  ScanOutcome outcome;
  Walk walk(scanner, allMatches, SizeOf(path), &outcome);
  if (walk.ScanFile(path, path, {})) walk.WalkArchive(path, 0, {});
  // What was found before the budget ran out is the answer; a file with
  // none is not clean, as its rest was not looked at.
  if (outcome.found.empty() && outcome.error.empty() && walk.spent() != FileBudget::Spent::kNo) {
    outcome.error = walk.spent() == FileBudget::Spent::kTime
                        ? "not scanned completely: the time allowed for one file ran out"
                        : "not scanned completely: it holds more objects than one file may";
  }
  return outcome;
}

}  // namespace qz::service
