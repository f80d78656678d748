// What the program does to a file with a finding: repair (and macro
// removal) between the scans of its passes, then quarantine, rename or
// delete, each reaching only the file that was scanned.
#pragma once

#include <optional>
#include <string>

#include "common/file_entry.h"
#include "platform/file_actions.h"
#include "qze/engine_records.h"

namespace qz {

// The state one file collects over its passes.
struct FileVerdict {
  bool alert = false;
  bool suspicious = false;
  bool repaired = false;
  bool deleteWanted = false;
  bool renameWanted = false;
  // The pass bound is reached: a finding now is one that repair did not remove.
  bool lastPass = false;
  // The object cannot be changed (standard input's spooled copy): nothing
  // is repaired.
  bool fixedObject = false;
  std::wstring detection;
};

// The action of one pass with a counted finding: repairs (or removes the
// macros) when the settings ask for it, otherwise notes the rename or delete
// wanted. True when the repair succeeded and another pass follows.
bool ActOnFinding(qze::EngineRequest* request, FileVerdict* verdict);

// The actions after the last pass on the file scanned by `accessPath`, as
// `identity` names it: quarantine when `found`, then the rename or delete
// that the verdict wants; the repaired count when neither happened.
void ApplyFileActions(FileEntry* entry, const std::wstring& accessPath,
                      const std::optional<platform::FileIdentity>& identity, bool found,
                      const FileVerdict& verdict);

// The name a detected file is renamed to: in the last component, the
// character after the last '.' becomes 'V' (X.COM -> X.VOM); a component
// without '.' gets ".VIR".
std::wstring RenamedPath(const std::wstring& path);
// The file that the actions on an entry reach (platform/file_actions.h): in
// the directory its listing holds open for a listed file, through its path
// (links resolved) for a named one or a stream (by its pszFullPath), and
// only while it is the file
// `identity` names (GetAccessPath identifies it before the scan). False when
// it is not there any more, or another file took its name.
bool FindActionTarget(FileEntry* entry, const std::wstring& accessPath,
                      const std::optional<platform::FileIdentity>& identity, platform::ActionTarget* target);
// Renames a file with a finding to RenamedPath within its directory (never
// over an existing name) and writes MSG_RENAMED and counts it, or writes
// MSG_ERR_RENAME (also for a null target). True when it was renamed.
bool RenameDetectedFile(const platform::ActionTarget* target);
// Deletes a file with a finding: MSG_DELETED and the count, or
// MSG_ERR_DELETE (also for a null target). True when it was deleted.
bool DeleteDetectedFile(const platform::ActionTarget* target);

}  // namespace qz
