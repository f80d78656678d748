// The two-language message catalogue: every text the program shows to its
// user, in English and in German.
#pragma once

namespace qz {

// One identifier per message. The values number the rows of the catalogue
// table and mean nothing outside the program.
enum MessageId : int {
  // Run control
  MSG_OUT_OF_MEMORY,
  MSG_RSP_OPEN_FAILED,
  MSG_RSP_INVALID_OPTION,
  MSG_RSP_PARAMETER,
  MSG_RSP_RECURSIVE,
  MSG_UNKNOWN_OPTION,
  MSG_INVALID_PATH,
  MSG_CHECKING_LIST,
  MSG_CHECKING_CWD,
  MSG_SCAN_ABORTED,
  MSG_ONCE_ALREADY_RAN,
  MSG_LOAD_FAILED,
  MSG_TEMP_DIR_UNUSABLE,
  // Output, report, summary, abort and fatal errors
  MSG_FILE_DATE_TIME_SIZE,
  MSG_PRESS_RETURN,
  MSG_FMT_DATETIME,
  MSG_REPORT_CREATED,
  MSG_COMMAND_LINE,
  MSG_REPORT_OPEN_FAILED,
  MSG_REPORT_WRITE_FAILED,
  MSG_ASK_ABORT,
  MSG_SUM_HEADER,
  MSG_SUM_DIRS,
  MSG_SUM_FILES,
  MSG_SUM_ALERTS,
  MSG_SUM_SUSPICIOUS,
  MSG_SUM_REPAIRED,
  MSG_SUM_DELETED,
  MSG_SUM_RENAMED,
  MSG_SUM_WARNINGS,
  MSG_SUM_TIME,
  MSG_SUM_FOOTER,
  MSG_THANK_YOU,
  MSG_ERR_CODE,
  MSG_NO_MEMORY,
  MSG_VDF_CANNOT_OPEN,
  MSG_VDF_CANNOT_READ,
  MSG_VDF_DESTROYED,
  MSG_VDF_WRONG_VERSION,
  MSG_ERR_UNKNOWN_CAUSE,
  MSG_SELF_MODIFIED,
  MSG_SELF_CHECK_FAILED,
  // Engine and definition files
  MSG_VDF_NOT_FOUND,
  MSG_VDF_VERSION,
  MSG_FMT_DATE,
  MSG_VDF_OUTDATED,
  // File results
  MSG_ALERT,
  MSG_REPAIRED,
  MSG_NOT_REPAIRABLE,
  MSG_NOT_REPAIRED,
  MSG_SUSP_REMOVED,
  MSG_SUSP_NOT_REMOVABLE,
  MSG_SUSP_NOT_REMOVED,
  MSG_NOT_SCANNED,
  MSG_NOT_SCANNED_COMPLETELY,
  MSG_DELETED,
  MSG_ERR_DELETE,
  MSG_RENAMED,
  MSG_ERR_RENAME,
  MSG_MAILBOX_NOT_DELETED,
  MSG_MAILBOX_NOT_MOVED,
  MSG_ERR_OPEN_READ,
  MSG_ERR_OPEN_WRITE,
  MSG_ERR_READ,
  MSG_ERR_WRITE,
  MSG_ERR_TEMP_CREATE,
  MSG_ERR_TEMP_READ,
  MSG_ERR_TEMP_WRITE,
  MSG_WARN_ACCESS_DENIED,
  MSG_WARN_BAD_LENGTH,
  MSG_WARN_BAD_DATETIME,
  MSG_WARN_COM_TOO_LARGE,
  MSG_WARN_BAD_START,
  MSG_WARN_BAD_EXE_HEADER,
  MSG_WARN_DESTROYED,
  MSG_WARN_OLE2_CORRUPT,
  MSG_WARN_MACRO_VIRUS,
  MSG_INFO_BOOT_IMAGE,
  MSG_INFO_MACROS,
  MSG_INFO_MACROS_DELETED,
  MSG_INFO_DETECTION_NAME,
  // Archives
  MSG_ARC_NOT_EXTRACTED,
  MSG_ARC_MAX_RECURSION,
  MSG_ARC_TIME_BUDGET,
  MSG_ARC_OBJECT_BUDGET,
  // Walk
  MSG_DIR_NOT_LISTED,
  // Quarantine
  MSG_QUA_MOVED,
  MSG_QUA_COPIED,
  MSG_QUA_RESTORED,
  MSG_QUA_DELETED,
  MSG_QUA_ALREADY_PRESENT,
  MSG_QUA_NOT_DELETED,
  MSG_QUA_SOURCE_NOT_FOUND,
  MSG_QUA_DEST_NOT_FOUND,
  MSG_QUA_UNKNOWN,
  MSG_QUA_WRONG_FORMAT,
  // Boot records
  MSG_BOOT_CHECKING,
  MSG_BOOT_VIRUS_CODE,
  MSG_BOOT_VIRUS_PATTERN,
  MSG_BOOT_UNKNOWN,
  MSG_BOOT_KNOWN_CODE,
  MSG_BOOT_CONSTANT,
  MSG_BOOT_SAVING,
  MSG_BOOT_SAVE_OPEN_FAILED,
  MSG_WARN_BPB_DIFF,
  MSG_MBR_CHECKING,
  MSG_MBR_VIRUS_CODE,
  MSG_MBR_VIRUS_PATTERN,
  MSG_SECTOR_VIRUS_CODE,
  MSG_SECTOR_VIRUS_PATTERN,
  MSG_WARN_PARTITION_DIFF,
  MSG_ASK_REMOVE_VIRUS,
  MSG_REPAIR_CANCELLED,
  MSG_ERR_READ_RECORD,
  MSG_ERR_WRITE_RECORD,
  MSG_ERR_ORIG_PATTERN,
  MSG_WARN_NOT_BOOT_RECORD,
  MSG_WARN_NO_BOOT_PATTERN,
  MSG_BOOT_REPAIRED_REBOOT,
  MSG_REBOOT_CLEAN,
  MSG_PRESS_ENTER_TO_QUIT,
  // Memory
  MSG_MEM_CHECK_RUNNING,
  MSG_MEM_PATTERN_FOUND,
  MSG_MEM_CHECK_CLEAN,
  // Help texts, shown through the pager
  MSG_USAGE,
  MSG_USAGE_DEBUG,
  MSG_USAGE_EXAMPLES,
};

inline constexpr int kMessageCount = MSG_USAGE_EXAMPLES + 1;

// The text of `id` in the language that g_Settings.fGerman selects at the
// moment of the call (false English, true German). The pointer is to static,
// read-only storage that lives for the whole run; callers ask again each
// time they print, so a later change of the language takes effect.
// Most texts are printf-style formats with wide-character semantics;
// MSG_FMT_DATETIME and MSG_FMT_DATE are strftime formats. fmt::sprintf wants
// the format as a std::wstring_view, not as the bare pointer. `id` must be
// one of the enumerators above.
const wchar_t* MsgText(MessageId id);
// The English text of `id`, whatever the language (machine-read reports).
const wchar_t* MsgTextEnglish(MessageId id);

}  // namespace qz
