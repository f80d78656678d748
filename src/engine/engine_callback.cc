#include <cstring>

#include "common/file_entry.h"
#include "common/run_settings.h"
#include "common/temp_name.h"
#include "engine/engine.h"
#include "engine/scan_ahead.h"
#include "output/object_headers.h"
#include "output/writer.h"

namespace qz {
namespace {

constexpr size_t kTempNameChars = 301;

// A fresh name in the temporary directory, in a buffer the engine may keep
// until it asks to free it; a name planted in advance cannot block a repair.
int StoreTempName(qze::EngineRequest* request) {
  std::wstring name;
  if (MakeFreeTempName(g_Settings.szTempDir, &name) != 0) return qze::kCallbackFailed;
  name.insert(0, g_Settings.szTempDir);
  auto* buffer = new (std::nothrow) wchar_t[std::max(kTempNameChars, name.size() + 1)];
  if (buffer == nullptr) return qze::kCallbackFailed;
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  request->pszTempName = buffer;
  return qze::kCallbackOk;
}

}  // namespace

int EngineCallback(uint32_t type, qze::EngineRequest* request, void* data) {
  if (int kept = 0; CaptureWorkerCallback(type, request, data, &kept)) return kept;
  switch (type) {
    case qze::CbTempName:
      if (request == nullptr) return qze::kCallbackFailed;
      return StoreTempName(request);
    case qze::CbPrintText:
      if (request != nullptr) PrintFileHeader(static_cast<FileEntry*>(request->pEntry));
      if (data != nullptr) WriteEngineText(static_cast<const char*>(data));
      return qze::kCallbackOk;
    case qze::CbPrintMessage:
      if (data != nullptr) WriteLine(static_cast<const wchar_t*>(data));
      return qze::kCallbackOk;
    case qze::CbFreeTempName:
      if (request == nullptr) return qze::kCallbackFailed;
      delete[] request->pszTempName;
      request->pszTempName = nullptr;
      return qze::kCallbackOk;
    default: return qze::kCallbackFailed;
  }
}

}  // namespace qz
