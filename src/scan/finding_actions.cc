/*
 * Between scan passes ActOnFinding either repairs through the engine and returns true, which calls
 * for another pass, or records in the FileVerdict that a rename or delete is wanted. After the
 * last pass ApplyFileActions resolves the file once into an ActionTarget and hands that same
 * target to quarantine, rename and delete. A file that could not be resolved travels on as a null
 * target, so the rename and delete helpers write their usual error lines and touch nothing.
 * mailboxFound is read only in this last stage, where it blocks all three actions.
 */
#include "scan/finding_actions.h"

#include "common/run_settings.h"
#include "common/scan_counters.h"
#include "engine/engine.h"
#include "output/catalogue.h"
#include "output/json_report.h"
#include "output/writer.h"
#include "quarantine/quarantine_ops.h"
#include "scan/detection.h"

namespace qz {
namespace {

// The engine answers in request->wStatus. A failure is reported first and then set back to
// kStatusOk, so the request leaves here without an error status on both paths.
bool Repair(qze::EngineRequest* request, const FileVerdict& verdict, MessageId success) {
  CallEngine(qze::CmdRepairFile, request);
  if (request->wStatus == qze::kStatusOk) {
    WriteLine(MsgText(success));
    return true;
  }
  ReportStatus(ScanStage::kRepair, verdict.suspicious, request->wStatus);
  request->wStatus = qze::kStatusOk;
  return false;
}

// Rename, then delete when the rename was not wanted or failed; the
// repaired count when neither happened.
void RenameOrDelete(const platform::ActionTarget* target, const FileVerdict& verdict) {
  // A rename that succeeds ends the handling. One that fails or is blocked by a mailbox falls
  // through, so a file with both wishes noted can still be deleted.
  if (verdict.renameWanted) {
    if (!mailboxFound) {
      if (RenameDetectedFile(target)) return;
    } else {
      WriteObjectLine(JsonLineType::kError, MSG_ERR_RENAME);
    }
  }
  if (verdict.deleteWanted) {
    if (mailboxFound) {
      WriteObjectLine(JsonLineType::kError, MSG_MAILBOX_NOT_DELETED);
    } else if (DeleteDetectedFile(target)) {
      return;
    }
  }
  // repaired is a flag, so a file repaired in several passes counts once.
  if (verdict.repaired) ++g_Counters.nRepaired;
}

}  // namespace

bool ActOnFinding(qze::EngineRequest* request, FileVerdict* verdict) {
  const RunSettings& s = g_Settings;
  // Still infected after every pass the bound allows: whatever the repairs
  // before reported, the file is not repaired and is handled as unrepairable.
  if (verdict->lastPass) verdict->repaired = false;
  const bool repairable = request->wRepairable != 0 && !verdict->lastPass && !verdict->fixedObject;
  if (verdict->suspicious) {
    // Macros are removed only when the engine reports macros, fMacroDelAll is on and fMacroDelDoc
    // is off. This branch notes neither delete nor rename, so fDelete and fRename have no effect
    // on a suspicious finding.
    if ((request->dwInfo & qze::kInfoMacros) == 0 || s.fMacroDelDoc || !s.fMacroDelAll) return false;
    if (!repairable) {
      WriteObjectLine(JsonLineType::kError, MSG_SUSP_NOT_REMOVABLE);
      return false;
    }
    if (Repair(request, *verdict, MSG_SUSP_REMOVED)) {
      verdict->repaired = true;
      return true;
    }
    return false;
  }
  if (s.fRepair) {
    if (!repairable) {
      WriteObjectLine(JsonLineType::kError, MSG_NOT_REPAIRABLE);
      // With fRepair on, delete and rename are the fallback for a finding that cannot be repaired,
      // and both may be noted; RenameOrDelete then tries the rename first.
      verdict->deleteWanted = s.fDelete;
      verdict->renameWanted = s.fRename;
      return false;
    }
    if (Repair(request, *verdict, MSG_REPAIRED)) {
      verdict->repaired = true;
      return true;
    }
    return false;
  }
  // Without fRepair, delete takes precedence: when fDelete is on, fRename is not looked at, even
  // if fDelXm keeps this detection type from being deleted.
  if (s.fDelete) {
    if (!s.fDelXm || request->wDetectionType == qze::kDetectionCode) verdict->deleteWanted = true;
  } else if (s.fRename) {
    verdict->renameWanted = true;
  }
  return false;
}

void ApplyFileActions(FileEntry* entry, const std::wstring& accessPath,
                      const std::optional<platform::FileIdentity>& identity, bool found,
                      const FileVerdict& verdict) {
  const bool quarantine = g_Settings.nQuaMode != kQuaNone && found;
  platform::ActionTarget target;
  // The lookup is made only when an action needs it, and before quarantine, which runs ahead of
  // the rename or delete that would take the name away.
  const bool reached = (quarantine || verdict.renameWanted || verdict.deleteWanted) &&
                       FindActionTarget(entry, accessPath, identity, &target);
  if (quarantine) {
    if (mailboxFound) {
      WriteObjectLine(JsonLineType::kError, MSG_MAILBOX_NOT_MOVED);
    } else {
      QuarantineFile(reached ? &target : nullptr, verdict.detection, g_Settings.nQuaMode);
    }
  }
  RenameOrDelete(reached ? &target : nullptr, verdict);
}

bool FindActionTarget(FileEntry* entry, const std::wstring& accessPath,
                      const std::optional<platform::FileIdentity>& identity, platform::ActionTarget* target) {
  // Without an identity there is nothing to check the file against, so no target is given.
  if (!identity || entry->fStandardInput) return false;
  if (platform::DirectoryPtr directory = platform::ListingDirectory(entry->hFind.get())) {
    return platform::TargetInDirectory(std::move(directory), entry->findData.name, accessPath, *identity, target) ==
           0;
  }
  // A stream is acted on by its own path: a file that shadows it is not the
  // file scanned, and the identity check refuses it.
  const std::wstring& path = entry->pszStreamPath.empty() ? accessPath : entry->pszFullPath;
  return platform::TargetOfPath(path, *identity, target) == 0;
}

bool RenameDetectedFile(const platform::ActionTarget* target) {
  bool renamed = false;
  if (target != nullptr) {
    const std::wstring newName = RenamedPath(target->name);
    platform::MakeTargetWritable(*target);
    platform::MakeWritableIn(*target->directory, newName);
    renamed = platform::RenameTarget(*target, newName) == 0;
  }
  if (!renamed) {
    WriteObjectLine(JsonLineType::kError, MSG_ERR_RENAME);
    return false;
  }
  WriteLine(MsgText(MSG_RENAMED));
  ++g_Counters.nRenamed;
  return true;
}

bool DeleteDetectedFile(const platform::ActionTarget* target) {
  bool deleted = false;
  if (target != nullptr) {
    // The outcome rests on RemoveTarget alone; a failure to make the file writable is not examined
    // here.
    platform::MakeTargetWritable(*target);
    deleted = platform::RemoveTarget(*target) == 0;
  }
  if (!deleted) {
    WriteObjectLine(JsonLineType::kError, MSG_ERR_DELETE);
    return false;
  }
  WriteLine(MsgText(MSG_DELETED));
  ++g_Counters.nDeleted;
  return true;
}

std::wstring RenamedPath(const std::wstring& path) {
  std::wstring target = path;
  const size_t slash = target.find_last_of(L'/');
  const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  const size_t dot = target.find_last_of(L'.');
  // A dot before the last slash belongs to a directory: for "a.b/c" dot is 1 and start is 4,
  // giving "a.b/c.VIR". A trailing dot, as in "X.", gives "X.V", and "X.VOM" comes back unchanged.
  if (dot == std::wstring::npos || dot < start) return target + L".VIR";
  if (dot + 1 < target.size()) {
    target[dot + 1] = L'V';
  } else {
    target.push_back(L'V');
  }
  return target;
}

}  // namespace qz
