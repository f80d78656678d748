// The machine-read report of -json<file>: JSON Lines in UTF-8, one object per
// finding, warning, error and information line of the scan, then one summary
// object with the counters and the exit code. Keys and codes are English
// whatever the language; src/output/JSON_REPORT.md holds the schema.
#pragma once

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>

#include "output/catalogue.h"
#include "output/writer.h"

namespace qz {

// Opens the report (created or emptied; a link at the name is not followed).
// A file that cannot be opened ends the run at once with kExitReportFile.
void OpenJsonReport(const std::wstring& path);
bool IsJsonReportOpen();
// Full path of this run's JSON report, so that a walk never scans it; empty
// when the run writes none.
const std::wstring& JsonReportFileName();

// The object that the lines after it are about: the path of a file, a
// stream (FILE:NAME) or "stdin", and the member of an archive (empty for the
// object itself). The paths are kept as given and escaped when written.
void SetJsonObject(std::wstring_view path, std::wstring_view member = {});

// A finding in the current object: the engine's whole detection name, the
// category prefix and its description.
void WriteJsonFinding(std::wstring_view detection, std::wstring_view category, std::wstring_view description,
                      bool suspicious);

enum class JsonLineType { kWarning, kError, kInfo };
// A warning, error or information line about the current object: its
// stable code and its English text.
void WriteJsonMessage(JsonLineType type, MessageId id);
// The same with the English text given: `message` is the line as
// JsonMessageFormat(id) formats it.
void WriteJsonMessageText(JsonLineType type, MessageId id, std::wstring_view message);
// The English text of a message as the report's "message" holds it: without
// its blanks, line ends and the "WARNING:" or "ERROR:" word that the line's
// type already says; its printf arguments still to be filled in.
std::wstring_view JsonMessageFormat(MessageId id);

// A message line about the current object: WriteLine of its text in the
// current language, and its line in the JSON report.
void WriteObjectLine(JsonLineType type, MessageId id);
// The same for a message with printf arguments (an error number, a file
// name), which fill in both texts.
template <typename... Args>
void WriteObjectLineF(JsonLineType type, MessageId id, const Args&... args) {
  WriteLineF(MsgText(id), args...);
  if (IsJsonReportOpen()) WriteJsonMessageText(type, id, fmt::sprintf(JsonMessageFormat(id), args...));
}

// The summary with the run's counters and `exitCode`, then the report is
// closed. Nothing happens when no report is open.
void CloseJsonReport(int exitCode);

// The stable code of a message in the report ("bad_exe_header"), empty for
// one that the report does not carry.
std::string_view JsonCodeOf(MessageId id);

// `text` as a JSON string literal, quotes included: UTF-8, with '"', '\\'
// and every control character escaped.
std::string JsonString(std::wstring_view text);
// The bytes of a name (the lossless name encoding) in base64.
std::string Base64OfName(std::wstring_view name);

}  // namespace qz
