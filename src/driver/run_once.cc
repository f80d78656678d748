#include "driver/run_once.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/text_compare.h"
#include "driver/text_lines.h"
#include "output/catalogue.h"
#include "output/json_report.h"
#include "output/writer.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

// One read of the state file takes at most this many characters.
constexpr size_t kMaxIniRead = 399;

std::wstring StateFileName() {
  if (!g_Settings.szIniFile.empty()) return g_Settings.szIniFile;
  return g_Settings.szHomeDir + L"QZCLS.INI";
}

// The local date as eight digits, compared as text.
std::wstring Today() { return platform::FormatTime(platform::LocalTimeNow(), L"%Y%m%d", 16); }

bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

std::optional<std::wstring> FindIniValue(std::string_view text, std::wstring_view key) {
  for (const std::wstring& read : SplitTextReads(text, kMaxIniRead)) {
    std::wstring_view line = read;
    if (line.empty() || line[0] == L'#') continue;
    while (!line.empty() && line.back() <= L' ') line.remove_suffix(1);
    size_t pos = 0;
    while (pos < line.size() && IsTextBlank(line[pos])) ++pos;
    const size_t keyStart = pos;
    while (pos < line.size() && IsAsciiAlnum(line[pos])) ++pos;
    if (!EqualsNoCase(line.substr(keyStart, pos - keyStart), key)) continue;
    if (pos < line.size()) ++pos;  // the character that ends the key, whatever it is
    while (pos < line.size() && (IsTextBlank(line[pos]) || line[pos] == L'=')) ++pos;
    return std::wstring(line.substr(pos));
  }
  return std::nullopt;
}

void CheckRunOnce() {
  const std::wstring name = StateFileName();
  // A link under the name counts as no state file, as at the record.
  if (platform::IsSymbolicLink(name)) return;
  std::string text;
  if (!ReadTextFile(name, &text)) return;
  const std::optional<std::wstring> lastRun = FindIniValue(text, L"lastrun");
  if (lastRun && *lastRun == Today()) {
    WriteLine(MsgText(MSG_ONCE_ALREADY_RAN));
    CloseJsonReport(kExitAlreadyRanToday);
    platform::ExitProcess(kExitAlreadyRanToday);
  }
}

// The new content goes into a file beside the old one, which it replaces
// once it is complete: a failed or interrupted write leaves the old state.
void RecordRunOnce() {
  const std::wstring name = StateFileName();
  // A link planted under the name is neither written through nor replaced.
  if (platform::IsSymbolicLink(name)) return;
  platform::File file;
  std::wstring temp;
  if (platform::CreateBeside(name, &file, &temp) != 0) return;
  const std::string line = platform::EncodeName(fmt::sprintf(L"lastrun=%s\r\n", Today()));
  const bool written = file.Write(line.data(), line.size()) == 0 && file.Sync() == 0 && file.Close() == 0;
  if (!written || platform::ReplaceFile(temp, name) != 0) platform::RemoveFile(temp);
}

}  // namespace qz
