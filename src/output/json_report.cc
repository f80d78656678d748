#include "output/json_report.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "common/run_state.h"
#include "common/scan_counters.h"
#include "output/display_name.h"
#include "output/report_file.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

platform::File s_Json;
std::wstring s_JsonPath;
std::wstring s_JsonFullPath;
bool s_JsonWriteFailed = false;
std::wstring s_ObjectPath;
std::wstring s_ObjectMember;

// The codes of the lines the report carries. A code names what happened and
// never changes once published; the text beside it may.
struct JsonCode {
  MessageId id;
  const char* code;
};
constexpr JsonCode kJsonCodes[] = {
    {MSG_WARN_ACCESS_DENIED, "access_denied"},
    {MSG_WARN_BAD_LENGTH, "bad_length"},
    {MSG_WARN_BAD_DATETIME, "bad_date_time"},
    {MSG_WARN_COM_TOO_LARGE, "com_too_large"},
    {MSG_WARN_BAD_START, "bad_start_address"},
    {MSG_WARN_BAD_EXE_HEADER, "bad_exe_header"},
    {MSG_WARN_DESTROYED, "destroyed"},
    {MSG_WARN_OLE2_CORRUPT, "ole2_corrupt"},
    {MSG_WARN_MACRO_VIRUS, "macro_virus"},
    {MSG_ARC_NOT_EXTRACTED, "member_not_extracted"},
    {MSG_ARC_MAX_RECURSION, "archive_too_deep"},
    {MSG_ARC_TIME_BUDGET, "file_time_limit"},
    {MSG_ARC_OBJECT_BUDGET, "file_object_limit"},
    {MSG_DIR_NOT_LISTED, "directory_not_listed"},
    {MSG_ERR_OPEN_READ, "cannot_open"},
    {MSG_ERR_READ, "read_error"},
    {MSG_ERR_TEMP_CREATE, "temp_create_failed"},
    {MSG_ERR_TEMP_READ, "temp_read_error"},
    {MSG_ERR_TEMP_WRITE, "temp_write_error"},
    {MSG_ERR_OPEN_WRITE, "cannot_open_for_write"},
    {MSG_ERR_WRITE, "write_error"},
    {MSG_NOT_REPAIRABLE, "not_repairable"},
    {MSG_NOT_REPAIRED, "not_repaired"},
    {MSG_SUSP_NOT_REMOVABLE, "macros_not_removable"},
    {MSG_SUSP_NOT_REMOVED, "macros_not_removed"},
    {MSG_ERR_RENAME, "rename_failed"},
    {MSG_ERR_DELETE, "delete_failed"},
    {MSG_MAILBOX_NOT_DELETED, "mailbox_not_deleted"},
    {MSG_MAILBOX_NOT_MOVED, "mailbox_not_moved"},
    {MSG_INFO_BOOT_IMAGE, "boot_record_image"},
    {MSG_INFO_MACROS, "macros"},
    {MSG_INFO_MACROS_DELETED, "macros_deleted"},
    {MSG_WARN_PARTITION_DIFF, "partition_tables_differ"},
    {MSG_WARN_BPB_DIFF, "parameter_blocks_differ"},
    {MSG_WARN_NOT_BOOT_RECORD, "not_a_boot_record"},
    {MSG_WARN_NO_BOOT_PATTERN, "no_boot_pattern"},
    {MSG_ERR_READ_RECORD, "record_read_error"},
    {MSG_ERR_WRITE_RECORD, "record_write_error"},
    {MSG_ERR_ORIG_PATTERN, "original_record_invalid"},
    {MSG_BOOT_SAVE_OPEN_FAILED, "unknown_record_not_saved"},
    {MSG_BOOT_UNKNOWN, "boot_record_unknown"},
    {MSG_BOOT_KNOWN_CODE, "boot_record_known_code"},
    {MSG_BOOT_CONSTANT, "boot_record_constant"},
    {MSG_BOOT_SAVING, "saving_unknown_record"},
};

const char* TypeName(JsonLineType type) {
  switch (type) {
    case JsonLineType::kWarning: return "warning";
    case JsonLineType::kError: return "error";
    case JsonLineType::kInfo: return "info";
  }
  return "info";
}

// The English text of the warnings that name their member, directory or file.
std::wstring PlainEnglish(MessageId id) {
  const std::wstring_view format = JsonMessageFormat(id);
  if (id == MSG_ARC_NOT_EXTRACTED) return fmt::sprintf(format, DisplayName(s_ObjectMember));
  if (id == MSG_DIR_NOT_LISTED || id == MSG_ARC_TIME_BUDGET || id == MSG_ARC_OBJECT_BUDGET)
    return fmt::sprintf(format, DisplayName(s_ObjectPath));
  return std::wstring(format);
}

void AppendNamePair(std::string* line, const char* key, std::wstring_view name) {
  fmt::format_to(std::back_inserter(*line), ",\"{}\":{},\"{}_base64\":\"{}\"", key, JsonString(DisplayName(name)),
                 key, Base64OfName(name));
}

// The line's type and the current object's names.
std::string BeginLine(const char* type) {
  std::string line = fmt::format("{{\"type\":\"{}\"", type);
  AppendNamePair(&line, "path", s_ObjectPath);
  if (!s_ObjectMember.empty()) AppendNamePair(&line, "member", s_ObjectMember);
  return line;
}

// One whole line, or (when the disk is full) nothing of it: a half line
// would break every reader. The first failure is said once on standard error.
void WriteJsonLine(std::string line) {
  if (!s_Json.IsOpen()) return;
  line += "}\n";
  uint64_t before = 0;
  const bool sized = s_Json.GetSize(&before) == 0;
  const int error = s_Json.Write(line.data(), line.size());
  if (error == 0) return;
  if (sized && s_Json.Truncate(before) == 0) s_Json.Seek(before);
  if (s_JsonWriteFailed) return;
  s_JsonWriteFailed = true;
  platform::WriteStderr(fmt::sprintf(std::wstring_view(MsgText(MSG_REPORT_WRITE_FAILED)), DisplayName(s_JsonPath),
                                     platform::SystemErrorText(error)));
}

}  // namespace

void OpenJsonReport(const std::wstring& path) {
  if (const int error = platform::CreateOrTruncate(path, &s_Json)) FailReportOpen(path, error);
  s_JsonPath = path;
  // Held as a full path, as the report file's: a walk compares it with the
  // full paths it lists.
  const std::optional<std::wstring> cwd = platform::GetCurrentDirectory();
  s_JsonFullPath = cwd ? platform::MakeFullPath(path, *cwd) : path;
}

bool IsJsonReportOpen() { return s_Json.IsOpen(); }

const std::wstring& JsonReportFileName() { return s_JsonFullPath; }

void SetJsonObject(std::wstring_view path, std::wstring_view member) {
  s_ObjectPath = path;
  s_ObjectMember = member;
}

void WriteJsonFinding(std::wstring_view detection, std::wstring_view category, std::wstring_view description,
                      bool suspicious) {
  if (!s_Json.IsOpen()) return;
  std::string line = BeginLine("finding");
  fmt::format_to(std::back_inserter(line), ",\"detection\":{},\"category\":{},\"description\":{},\"suspicious\":{}",
                 JsonString(DisplayName(detection)), JsonString(DisplayName(category)),
                 JsonString(DisplayName(description)), suspicious);
  WriteJsonLine(std::move(line));
}

void WriteJsonMessage(JsonLineType type, MessageId id) {
  if (s_Json.IsOpen()) WriteJsonMessageText(type, id, PlainEnglish(id));
}

void WriteJsonMessageText(JsonLineType type, MessageId id, std::wstring_view message) {
  if (!s_Json.IsOpen()) return;
  std::string line = BeginLine(TypeName(type));
  fmt::format_to(std::back_inserter(line), ",\"code\":\"{}\",\"message\":{}", JsonCodeOf(id), JsonString(message));
  WriteJsonLine(std::move(line));
}

std::wstring_view JsonMessageFormat(MessageId id) {
  std::wstring_view text = MsgTextEnglish(id);
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\r' || text.front() == L'\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
  for (const std::wstring_view word : {L"WARNING: ", L"ERROR: ", L"error: ", L"INFO: "}) {
    if (text.starts_with(word)) text.remove_prefix(word.size());
  }
  return text;
}

void WriteObjectLine(JsonLineType type, MessageId id) {
  WriteLine(MsgText(id));
  WriteJsonMessage(type, id);
}

void CloseJsonReport(int exitCode) {
  if (!s_Json.IsOpen()) return;
  const ScanCounters& c = g_Counters;
  WriteJsonLine(fmt::format(
      "{{\"type\":\"summary\",\"directories\":{},\"files\":{},\"alerts\":{},\"suspicious\":{},\"repaired\":{},"
      "\"deleted\":{},\"renamed\":{},\"warnings\":{},\"incomplete\":{},\"aborted\":{},\"exit_code\":{}",
      c.nDirectories, c.nFiles, c.nAlerts, c.nSuspicious, c.nRepaired, c.nDeleted, c.nRenamed, c.nWarnings,
      g_Run.fScanIncomplete, g_Run.fUserAbort, exitCode));
  s_Json.Close();
}

std::string_view JsonCodeOf(MessageId id) {
  for (const JsonCode& row : kJsonCodes) {
    if (row.id == id) return row.code;
  }
  return {};
}

std::string JsonString(std::wstring_view text) {
  const std::string bytes = platform::EncodeName(text);
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string Base64OfName(std::wstring_view name) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string bytes = platform::EncodeName(name);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return out;
}

}  // namespace qz
