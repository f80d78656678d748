// The quarantine operations: copy or move a file with a finding into the
// quarantine directory, restore a quarantine file to its original path, delete
// one, and the messages of their result codes. Every file and memory access
// goes through the platform's table of file operations (g_FileOps).
#pragma once

#include <string>
#include <string_view>

#include "platform/file_actions.h"
#include "quarantine/quarantine_format.h"

namespace qz {

// Result codes of the operations; each failure has its message line.
enum QuaResult : int {
  kQuaOk = 0,
  kQuaUnknown = 1,         // any other failure
  kQuaAlreadyPresent = 2,  // restore: something exists at the original path
  kQuaNotDeleted = 3,      // move: the source stays after a complete copy
  kQuaSourceNotFound = 4,  // the source or the quarantine file cannot be opened
  kQuaDestNotFound = 5,    // the quarantine file or the restored file cannot be created
  kQuaWrongFormat = 7,     // restore: not a quarantine file
};

// Files larger than this are not put into quarantine.
constexpr uint64_t kQuaMaxSourceSize = 419430400;  // 400 MiB

// Puts a file with a finding into quarantine as nQuaMode says (1 move,
// 2 copy; 3 and 4 act after the scan) and writes the outcome. The file's
// read-only attribute is cleared first, in every mode. A null target (the
// scanned file cannot be reached any more) reports the source as not found.
void QuarantineFile(const platform::ActionTarget* target, std::wstring_view detectionName, int nQuaMode);

// Copies the target into a new quarantine file in `directory` (a separator
// is added when missing), with the header tail and `extraData` (tail's
// extraSize bytes), and stores the new file's name in *name. 0, 1, 4 or 5.
// The file is written under a temporary name, flushed, and only then named,
// so a quarantine file is always complete; a failed copy leaves nothing. A
// source that changes while it is copied gives 1.
int CopyToQuarantine(const platform::ActionTarget& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name);
// CopyToQuarantine, then the source is removed: 0, 1, 3, 4 or 5. The source
// is only removed after a complete copy, and while it is still the file and
// the content that were copied.
int MoveToQuarantine(const platform::ActionTarget& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name);

// Writes the original file of a quarantine file back to its stored path and
// marks the quarantine file restored (it stays): 0, 1, 2, 4, 5 or 7. The
// content is written beside the path, flushed, then given the path without
// replacing anything, so the path holds the whole file or nothing new. A
// stored path that is not absolute or holds "." or ".." is refused (7).
// Restored files are readable by their owner alone.
int RestoreFromQuarantine(const std::wstring& quaPath);
// Removes a file (not checked for being a quarantine file): 0 or 1.
int DeleteFromQuarantine(const std::wstring& quaPath);

// The operation after the scan: restore (mode 3) or delete (mode 4) the
// quarantine file szQuaDir, with its message; other modes do nothing.
void FinishQuarantine(const std::wstring& szQuaDir, int nQuaMode);

// Writes the message line of a result code; codes without one write nothing.
void ReportQuarantineCode(int code);

}  // namespace qz
