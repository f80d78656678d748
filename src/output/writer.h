// Every line of output goes through these operations, with fixed
// destinations: the console (standard output), standard error and the report
// file. One call writes one line to every destination that it serves.
#pragma once

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace qz {

// Set by every line of WriteLine, WriteErrorLine and WriteEngineText (also in
// quiet mode); cleared by the callers when an object or target begins.
extern bool fFileHadOutput;
extern bool fTargetHadOutput;

// The longest line that is written; longer lines are dropped everywhere,
// except lines that hold a path (WritePathLine).
constexpr size_t kMaxLineLength = 2047;

// Formats a catalogue text printf-style (%s takes a wide string). nullopt
// when the result is empty or longer than kMaxLineLength.
template <typename... Args>
std::optional<std::wstring> FormatLine(std::wstring_view format, const Args&... args) {
  std::wstring text = fmt::sprintf(format, args...);
  if (text.empty() || text.size() > kMaxLineLength) return std::nullopt;
  return text;
}

// Console (unless quiet) and report file, each with its line end.
void WriteLine(std::wstring_view text);
// Console only, unless quiet; no flag, the progress line stays.
void WriteConsoleOnly(std::wstring_view text);
// Standard error (unless quiet), flushed.
void WriteErrorLine(std::wstring_view text);
// Text of the engine in its byte encoding: console even in quiet mode, and report.
void WriteEngineText(std::string_view bytes);
// Report file only, as it is: no line end, no flush-mode reopen.
void WriteReport(std::wstring_view text);

// As WriteLine and WriteErrorLine, for lines that hold a path: written whole
// whatever their length, since paths here reach thousands of characters and
// the line naming a file (its finding, its header) must never be lost.
void WritePathLine(std::wstring_view text);
void WriteErrorPathLine(std::wstring_view text);

template <typename... Args>
void WriteLineF(std::wstring_view format, const Args&... args) {
  if (auto line = FormatLine(format, args...)) WriteLine(*line);
}
template <typename... Args>
void WriteErrorLineF(std::wstring_view format, const Args&... args) {
  if (auto line = FormatLine(format, args...)) WriteErrorLine(*line);
}
template <typename... Args>
void WritePathLineF(std::wstring_view format, const Args&... args) {
  const std::wstring line = fmt::sprintf(format, args...);
  if (!line.empty()) WritePathLine(line);
}
template <typename... Args>
void WriteErrorPathLineF(std::wstring_view format, const Args&... args) {
  const std::wstring line = fmt::sprintf(format, args...);
  if (!line.empty()) WriteErrorPathLine(line);
}
template <typename... Args>
void WriteReportF(std::wstring_view format, const Args&... args) {
  WriteReport(fmt::sprintf(format, args...));
}

// The open report file belongs to the writer. OpenReportFile hands it over
// with the path used to reopen it in flush mode (-d1).
void AttachReportFile(platform::File file, std::wstring reopenPath);
bool IsReportFileOpen();
// Closes the report file without writing anything more.
void DetachReportFile();

}  // namespace qz
