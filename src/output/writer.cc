#include "output/writer.h"

#include <utility>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/progress_line.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace qz {

bool fFileHadOutput = false;
bool fTargetHadOutput = false;

namespace {

// The report file; not open until OpenReportFile attaches it.
platform::File s_Report;
std::wstring s_ReportReopenPath;

bool s_ReportWriteFailed = false;

// A report that silently stays empty (a full disk) would pass for a clean
// run: the first failed write is said once, on standard error, also in quiet
// mode. The run goes on; later lines may still reach the file. A write that
// stopped partway is cut off again, since half a line (or half a UTF-16
// unit) would garble every line after it.
void WriteReportUnits(std::wstring_view text, bool withLineEnd) {
  std::string units;
  platform::AppendUtf16LE(text, &units);
  if (withLineEnd) platform::AppendUtf16LE(L"\r\n", &units);
  uint64_t before = 0;
  const bool sized = s_Report.GetSize(&before) == 0;
  const int error = s_Report.Write(units.data(), units.size());
  if (error == 0) return;
  if (sized && s_Report.Truncate(before) == 0) s_Report.Seek(before);
  if (s_ReportWriteFailed) return;
  s_ReportWriteFailed = true;
  platform::WriteStderr(fmt::sprintf(std::wstring_view(MsgText(MSG_REPORT_WRITE_FAILED)),
                                     DisplayName(s_ReportReopenPath), platform::SystemErrorText(error)));
}

// The text, its line end, and in flush mode a close and reopen so that the
// line is in the file when the call returns.
void WriteReportLine(std::wstring_view text) {
  if (!s_Report.IsOpen()) return;
  WriteReportUnits(text, true);
  if (!g_Settings.fFlushReport) return;
  s_Report.Close();
  // A failed reopen ends report output for the rest of the run.
  platform::OpenForAppend(s_ReportReopenPath, &s_Report);
}

void ClearProgressLineOnConsole() {
  if (!g_Settings.fQuiet && g_Run.fStdoutIsConsole) ShowProgress(L"");
}

void MarkOutput() {
  fTargetHadOutput = true;
  fFileHadOutput = true;
}

}  // namespace

void AttachReportFile(platform::File file, std::wstring reopenPath) {
  s_Report = std::move(file);
  s_ReportReopenPath = std::move(reopenPath);
}

bool IsReportFileOpen() { return s_Report.IsOpen(); }

void DetachReportFile() { s_Report.Close(); }

void WriteLine(std::wstring_view text) {
  if (text.size() > kMaxLineLength) {
    ClearProgressLineOnConsole();
    return;
  }
  WritePathLine(text);
}

void WritePathLine(std::wstring_view text) {
  ClearProgressLineOnConsole();
  if (!g_Settings.fQuiet) {
    platform::WriteStdout(text);
    platform::WriteStdout(L"\n");
  }
  MarkOutput();
  WriteReportLine(text);
}

void WriteConsoleOnly(std::wstring_view text) {
  if (g_Settings.fQuiet || text.size() > kMaxLineLength) return;
  platform::WriteStdout(text);
  platform::WriteStdout(L"\n");
}

void WriteErrorLine(std::wstring_view text) {
  if (text.size() > kMaxLineLength) {
    ClearProgressLineOnConsole();
    return;
  }
  WriteErrorPathLine(text);
}

void WriteErrorPathLine(std::wstring_view text) {
  ClearProgressLineOnConsole();
  if (!g_Settings.fQuiet) {
    platform::WriteStderr(text);
    platform::WriteStderr(L"\n");
  }
  MarkOutput();
}

void WriteEngineText(std::string_view bytes) {
  if (g_Run.fStdoutIsConsole) ShowProgress(L"");
  if (bytes.size() > kMaxLineLength) return;
  platform::WriteStdoutBytes(bytes);
  platform::WriteStdoutBytes("\n");
  MarkOutput();
  WriteReportLine(platform::DecodeName(bytes));
}

void WriteReport(std::wstring_view text) {
  if (s_Report.IsOpen()) WriteReportUnits(text, false);
}

}  // namespace qz
