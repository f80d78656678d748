#include "scan/standard_input.h"

#include <algorithm>
#include <memory>
#include <string>

#include "common/file_entry.h"
#include "common/number_setting.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "common/temp_files.h"
#include "common/temp_name.h"
#include "output/catalogue.h"
#include "output/json_report.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "qze/engine_records.h"
#include "scan/detection.h"
#include "scan/walk.h"

namespace qz {
namespace {

constexpr size_t kSpoolChunk = 1 << 20;
// Beyond any disk; keeps the arithmetic of the limit from overflowing.
constexpr uint64_t kLargestLimit = uint64_t{1} << 62;

// The spooled copy, removed when the scan is done.
struct Spool {
  ~Spool() {
    if (!path.empty()) platform::RemoveFile(path);
  }
  std::wstring path;
  platform::File file;
  std::unique_ptr<TempFileRegistration> registered;
};

enum class SpoolResult { kWhole, kCut, kReadError, kNoFile };

// Copies standard input into a new private file of the temporary directory,
// at most `limit` bytes; what lies beyond is read no further.
SpoolResult FillSpool(uint64_t limit, Spool* spool) {
  std::wstring name;
  if (MakeFreeTempName(g_Settings.szTempDir, &name) != 0) return SpoolResult::kNoFile;
  const std::wstring path = g_Settings.szTempDir + name;
  spool->registered = std::make_unique<TempFileRegistration>(path);
  if (platform::CreateExclusive(path, 0600, &spool->file) != 0) return SpoolResult::kNoFile;
  spool->path = path;
  const auto buffer = std::make_unique<char[]>(kSpoolChunk);
  uint64_t total = 0;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kSpoolChunk, limit - total + 1));
    size_t got = 0;
    if (platform::ReadStandardInput(buffer.get(), want, &got) != 0) return SpoolResult::kReadError;
    if (got == 0) break;
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(got, limit - total));
    if (keep > 0 && spool->file.Write(buffer.get(), keep) != 0) return SpoolResult::kNoFile;
    total += keep;
    if (keep < got) return SpoolResult::kCut;
  }
  return spool->file.Close() == 0 ? SpoolResult::kWhole : SpoolResult::kNoFile;
}

// The lines of a spool that does not hold all of standard input, after
// the lines of the scan of what it holds.
void ReportSpoolProblem(SpoolResult result) {
  fFileHadOutput = false;
  WritePathLine(kStandardInputName);
  SetJsonObject(kStandardInputName);
  if (result == SpoolResult::kNoFile) {
    WriteObjectLine(JsonLineType::kError, MSG_ERR_TEMP_CREATE);
    WriteLine(MsgText(MSG_NOT_SCANNED_COMPLETELY));
    ++g_Counters.nWarnings;
    g_Run.fScanIncomplete = true;
  } else {
    ReportStatus(ScanStage::kScan, false, qze::kStatusReadError);
  }
  if (fFileHadOutput) WriteLine(L"");
}

}  // namespace

uint64_t StandardInputLimit() {
  return NumberSetting("QZCLS_STDIN_MAX", kDefaultStandardInputLimit, kLargestLimit);
}

void ScanStandardInput(const WalkContext& walk) {
  Spool spool;
  const SpoolResult result = FillSpool(StandardInputLimit(), &spool);
  if (result != SpoolResult::kNoFile) {
    spool.file.Close();
    FileEntry entry;
    entry.pszFullPath = kStandardInputName;
    entry.pszStreamPath = spool.path;
    entry.fStandardInput = true;
    ScanOneFile(walk, &entry);
  }
  if (result != SpoolResult::kWhole) ReportSpoolProblem(result);
}

}  // namespace qz
