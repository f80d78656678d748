// The quarantine operations: copy or move a file with a finding into the
// quarantine directory, restore a quarantine file to its original path, delete
// one, and the messages of their result codes. Every file and memory access
// goes through the platform's table of file operations (g_FileOps).
#pragma once

#include <string>
#include <string_view>

#include "quarantine/quarantine_format.h"

namespace qz {

// Result codes of the operations; each failure has its message line.
enum QuaResult : int {
  kQuaOk = 0,
  kQuaUnknown = 1,          // any other failure
  kQuaAlreadyPresent = 2,   // restore: something exists at the original path
  kQuaNotDeleted = 3,       // move: the source stays after a complete copy
  kQuaSourceNotFound = 4,   // the source or the quarantine file cannot be opened
  kQuaDestNotFound = 5,     // the quarantine file or the restored file cannot be created
  kQuaWrongFormat = 7,      // restore: not a quarantine file
};

// Files larger than this are not put into quarantine.
constexpr uint64_t kQuaMaxSourceSize = 419430400;  // 400 MiB

// Puts a file with a finding into quarantine as nQuaMode says (1 move,
// 2 copy; 3 and 4 act after the scan) and writes the outcome. The file's
// read-only attribute is cleared first, in every mode.
void QuarantineFile(const std::wstring& path, std::wstring_view detectionName, int nQuaMode);

// Copies `source` into a new quarantine file in `directory` (a separator is
// added when missing), with the header tail and `extraData` (tail's
// extraSize bytes), and stores the new file's name in *name. 0, 1, 4 or 5.
// A failed copy leaves neither the quarantine file nor any part of it.
int CopyToQuarantine(const std::wstring& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name);
// CopyToQuarantine, then the source is removed: 0, 1, 3, 4 or 5. The source
// is only removed after a complete copy.
int MoveToQuarantine(const std::wstring& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name);

// Writes the original file of a quarantine file back to its stored path and
// marks the quarantine file restored (it stays): 0, 1, 2, 4, 5 or 7. The
// restored file is created exclusively, so nothing that exists is replaced; a
// failed restore leaves no part of it.
int RestoreFromQuarantine(const std::wstring& quaPath);
// Removes a file (not checked for being a quarantine file): 0 or 1.
int DeleteFromQuarantine(const std::wstring& quaPath);

// The operation after the scan: restore (mode 3) or delete (mode 4) the
// quarantine file szQuaDir, with its message; other modes do nothing.
void FinishQuarantine(const std::wstring& szQuaDir, int nQuaMode);

// Writes the message line of a result code; codes without one write nothing.
void ReportQuarantineCode(int code);

}  // namespace qz
