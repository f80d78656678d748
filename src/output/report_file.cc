#include "output/report_file.h"

#include <optional>
#include <utility>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "output/banner.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/writer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qz {
namespace {

// An echo line is written once it is longer than this.
constexpr size_t kEchoLineLimit = 70;
// MSG_FMT_DATETIME results are at most 49 characters.
constexpr size_t kDateTimeChars = 49;

std::wstring s_ReportFullPath;

}  // namespace

[[noreturn]] void FailReportOpen(const std::wstring& name, int error) {
  WriteErrorPathLineF(MsgText(MSG_REPORT_OPEN_FAILED), DisplayName(name));
  WriteErrorLineF(L"\r");
  // The system's reason is shown also in quiet mode.
  platform::WriteStderr(platform::SystemErrorText(error) + L"\n");
  platform::ExitProcess(kExitReportFile);
}

void ExpandDatePattern(std::wstring* name, const std::tm& date) {
  const std::wstring digits = fmt::sprintf(L"%02d%02d%02d", date.tm_year % 100, date.tm_mon + 1, date.tm_mday);
  std::wstring& text = *name;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'?') continue;
    size_t field;
    switch (text[i + 1]) {
      case L'y':
      case L'Y': field = 0; break;
      case L'm':
      case L'M': field = 2; break;
      case L'd':
      case L'D': field = 4; break;
      default: continue;
    }
    text[i] = digits[field];
    text[i + 1] = digits[field + 1];
    ++i;
  }
}

std::wstring FormatDateTime(const std::tm& time) {
  return platform::FormatTime(time, MsgText(MSG_FMT_DATETIME), kDateTimeChars);
}

std::vector<std::wstring> CommandLineEcho(std::span<const std::wstring> args) {
  std::vector<std::wstring> lines;
  std::wstring line = MsgText(MSG_COMMAND_LINE);
  const size_t count = args.size();
  for (size_t i = 1; i <= count; ++i) {
    if (i < count) {
      line += DisplayName(args[i]);
      line += L' ';
    }
    if (i == count || line.size() > kEchoLineLimit) lines.push_back(std::exchange(line, {}));
  }
  return lines;
}

void OpenReportFile(std::span<const std::wstring> args) {
  if (g_Settings.nReportMode == kReportNone) return;
  const std::tm now = platform::LocalTimeNow();
  std::wstring& name = g_Settings.szReportFile;
  if (name.empty()) {
    name = kDefaultReportFile;
  } else {
    ExpandDatePattern(&name, now);
  }
  platform::File file;
  const int error = g_Settings.nReportMode == kReportOverwrite ? platform::CreateOrTruncate(name, &file)
                                                               : platform::OpenForAppend(name, &file);
  if (error != 0) FailReportOpen(name, error);

  // Held as a full path: a walk compares it with the full paths it lists,
  // and a reopen in flush mode finds the same file.
  const std::optional<std::wstring> cwd = platform::GetCurrentDirectory();
  s_ReportFullPath = cwd ? platform::MakeFullPath(name, *cwd) : name;
  AttachReportFile(std::move(file), s_ReportFullPath);

  WriteReport(L"\uFEFF");
  WriteReport(L"\r\n");
  WriteReportF(L"%s\r\n", BannerLine());
  WriteReportF(L"%s\r\n\r\n", kCopyrightLine);
  WriteReportF(MsgText(MSG_REPORT_CREATED), FormatDateTime(now));
  for (const std::wstring& line : CommandLineEcho(args)) WriteReportF(L"%s\r\n", line);
  WriteReport(L"\r\n");
}

void CloseReportFile() {
  if (!IsReportFileOpen()) return;
  WriteReport(L"\r\n");
  DetachReportFile();
}

const std::wstring& ReportFileName() { return s_ReportFullPath; }

}  // namespace qz
