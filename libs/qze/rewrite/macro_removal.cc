#include "rewrite/macro_removal.h"

#include <string>

#include "checks/file_checks.h"
#include "checks/ooxml_package.h"
#include "platform/random_access_file.h"
#include "rewrite/file_rewrite.h"
#include "rewrite/package_rewrite.h"

namespace qze {

std::optional<uint16_t> RemoveSuspiciousMacros(Matcher* matcher, EngineCallback callback, EngineRequest* request) {
  const std::wstring path = request->pszPath;
  FileChecks checks(*request);
  ScanOutcome outcome;
  matcher->Scan(path, &outcome, {.checks = &checks});
  if (outcome.status != kStatusOk || outcome.found) return std::nullopt;
  const auto& finding = checks.answer().finding;
  if (!finding || finding->name != kSuspiciousMacroName) return std::nullopt;
  if (!finding->repairable) return kStatusNotRepairable;
  qz::platform::RandomAccessFile original;
  if (int err = original.Open(path)) {
    request->wOsError = static_cast<uint16_t>(err);
    return kStatusCannotOpen;
  }
  const ByteSource source(&original, outcome.fileSize);
  return RewriteFile(path, callback, request,
                     [&](qz::platform::File* out) { return WritePackageWithoutMacros(source, out); });
}

}  // namespace qze
