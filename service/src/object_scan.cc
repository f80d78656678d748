#include "object_scan.h"

#include <cstring>
#include <cwchar>

#include "categories/prefix_functions.h"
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
  Walk(const ObjectScanner& scanner, bool allMatches, ScanOutcome* outcome)
      : scanner_(scanner), allMatches_(allMatches), outcome_(outcome) {}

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
    scanner_.definitions->Call(qze::CmdScanOpenFileContained, &contained);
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
      if (member == nullptr || (member->dwAttributes & qzpack::kMemberNotFile) != 0) continue;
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
  ScanOutcome* outcome_;
};

}  // namespace

bool PrepareCategorySelection() { return GetSelList(&g_Selection) == 0; }

ScanOutcome ScanObject(const ObjectScanner& scanner, const std::wstring& path, bool allMatches) {
  ScanOutcome outcome;
  Walk walk(scanner, allMatches, &outcome);
  if (walk.ScanFile(path, path, {})) walk.WalkArchive(path, 0, {});
  return outcome;
}

}  // namespace qz::service
