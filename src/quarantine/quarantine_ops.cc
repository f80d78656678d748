#include "quarantine/quarantine_ops.h"

#include <cstdint>
#include <limits>

#include "common/run_settings.h"
#include "output/catalogue.h"
#include "output/writer.h"
#include "platform/errors.h"
#include "platform/file_actions.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "quarantine/quarantine_name.h"

namespace qz {
namespace {

// The name under which a quarantine file is written until it is complete.
constexpr wchar_t kQuaTempName[] = L"incoming";

struct CodeMessage {
  int code;
  MessageId message;
};

constexpr CodeMessage kQuaCodeMessages[] = {
    {kQuaUnknown, MSG_QUA_UNKNOWN},
    {kQuaAlreadyPresent, MSG_QUA_ALREADY_PRESENT},
    {kQuaNotDeleted, MSG_QUA_NOT_DELETED},
    {kQuaSourceNotFound, MSG_QUA_SOURCE_NOT_FOUND},
    {kQuaDestNotFound, MSG_QUA_DEST_NOT_FOUND},
    {kQuaWrongFormat, MSG_QUA_WRONG_FORMAT},
};

void ReportOutcome(int code, MessageId success) {
  if (code == kQuaOk) {
    WriteLine(MsgText(success));
  } else {
    ReportQuarantineCode(code);
  }
}

QuaBlock AllocateChunk() { return AllocateQuaBlock(kQuaChunkSize); }

// Copies chunks from `from` to `to`, each passed through ScrambleBuffer, until
// `length` bytes are copied or a read yields nothing. 0 or 1.
int CopyScrambled(platform::File* from, platform::File* to, uint8_t* buffer, uint64_t length) {
  uint64_t copied = 0;
  while (copied < length) {
    size_t got = 0;
    if (from->Read(buffer, kQuaChunkSize, &got) != 0) return kQuaUnknown;
    if (got == 0) break;  // the file ended sooner: what it held is copied
    copied += got;
    ScrambleBuffer(buffer, got);
    if (to->Write(buffer, got) != 0) return kQuaUnknown;
  }
  return kQuaOk;
}

// Makes a written file durable and closes it. The close counts: a write may
// fail only when the data reaches the disk, and a move must not trust such
// a copy.
int FinishWritten(platform::File* file) {
  if (file->Sync() != 0) return kQuaUnknown;
  return file->Close() == 0 ? kQuaOk : kQuaUnknown;
}

// Header, path, extra data and the scrambled content of `source`, the
// header's magic last. 0 or 1.
int WriteQuarantineContent(const std::wstring& source, platform::File* in, platform::File* out,
                           const std::string& extraData, const QuaHeaderTail& tail) {
  uint64_t length = 0;
  if (in->GetSize(&length) != 0 || length > kQuaMaxSourceSize) return kQuaUnknown;
  QuaBlock buffer = AllocateChunk();
  if (!buffer) return kQuaUnknown;
  if (WriteQuarantineHeader(source, out, tail, extraData.data(), QuaSeal::kUnsealed) != 0) return kQuaUnknown;
  if (int rc = CopyScrambled(in, out, buffer.get(), length)) return rc;
  return SealQuarantineFile(out) == 0 ? kQuaOk : kQuaUnknown;
}

// Gives a complete quarantine file in the directory its name: the first
// free one, never replacing a file that took a name meanwhile. 0, 1 (the
// name could not be flushed: the file is gone again) or 5.
int NameQuarantineFile(const std::wstring& temp, const std::wstring& directory, std::wstring_view source,
                       std::wstring* name) {
  uint32_t number = QuarantineNameNumber(source);
  for (;;) {
    std::wstring path = directory;
    MakeQuarantineNameFrom(&path, name, &number);
    const int err = platform::RenameNoReplace(temp, path);
    if (err == 0) {
      // A move removes the original next: the new name must be on the disk.
      if (platform::SyncParentDirectory(path) == 0) return kQuaOk;
      platform::RemoveFile(path);
      return kQuaUnknown;
    }
    if (err != platform::kErrFileExists) return kQuaDestNotFound;
    number = NextQuarantineNameNumber(number);
  }
}

// A stored path the program would have written: absolute, and without "."
// or ".." components that could lead the restore elsewhere.
bool IsPlainAbsolutePath(std::wstring_view path) {
  if (path.empty() || path[0] != L'/') return false;
  for (size_t pos = 1; pos <= path.size();) {
    size_t end = path.find(L'/', pos);
    if (end == std::wstring_view::npos) end = path.size();
    const std::wstring_view part = path.substr(pos, end - pos);
    if (part == L"." || part == L"..") return false;
    pos = end + 1;
  }
  return true;
}

// Writes the data part of an open quarantine file into a new file beside
// `original` and gives it that name, never replacing what is there. 0, 1,
// 2 or 5; a failure leaves no new file.
int RestoreBeside(platform::File* in, uint32_t dataOffset, uint8_t* buffer, const std::wstring& original) {
  platform::File out;
  std::wstring temp;
  if (platform::CreateBeside(original, &out, &temp) != 0) return kQuaDestNotFound;
  int rc = in->Seek(dataOffset) == 0 ? CopyScrambled(in, &out, buffer, std::numeric_limits<uint64_t>::max())
                                     : kQuaUnknown;
  const int finished = FinishWritten(&out);
  if (rc == kQuaOk) rc = finished;
  if (rc == kQuaOk) {
    // What appeared at the path since the check, or a dangling link, stays.
    const int err = platform::RenameNoReplace(temp, original);
    rc = err == 0 ? kQuaOk : err == platform::kErrFileExists ? kQuaAlreadyPresent : kQuaUnknown;
  }
  if (rc != kQuaOk) {
    platform::RemoveFile(temp);
    return rc;
  }
  // The restored file is complete under its name; the quarantine file stays,
  // so a flush of the name that fails loses nothing.
  platform::SyncParentDirectory(original);
  return kQuaOk;
}

// Copies the source into a quarantine file written under a temporary name in
// the quarantine directory, flushed, then given its own name. A source that
// changed while it was copied is not trusted: the copy is dropped and the
// result is 1. *copied is the source's state that the copy holds.
int CopyAndCheck(const platform::ActionTarget& source, const std::wstring& directory, const std::string& extraData,
                 const QuaHeaderTail& tail, std::wstring* name, platform::FileIdentity* copied) {
  if (source.path.empty() || directory.empty()) return kQuaUnknown;
  std::wstring dir = directory;
  if (dir.back() != L'/') dir.push_back(L'/');
  platform::File in, out;
  if (platform::OpenTargetForRead(source, &in, copied) != 0) return kQuaSourceNotFound;
  std::wstring temp;
  if (platform::CreateBeside(dir + kQuaTempName, &out, &temp) != 0) return kQuaDestNotFound;
  int rc = WriteQuarantineContent(source.path, &in, &out, extraData, tail);
  const int finished = FinishWritten(&out);
  if (rc == kQuaOk) rc = finished;
  platform::FileIdentity after;
  if (rc == kQuaOk && (platform::IdentifyOpenFile(&in, &after) != 0 || !after.Unchanged(*copied))) rc = kQuaUnknown;
  // A partial file must not pass for a quarantined one.
  if (rc == kQuaOk) rc = NameQuarantineFile(temp, dir, source.path, name);
  if (rc != kQuaOk) platform::RemoveFile(temp);
  return rc;
}

}  // namespace

void QuarantineFile(const platform::ActionTarget* target, std::wstring_view detectionName, int nQuaMode) {
  const std::string extraData = MakeQuaExtraData(platform::GetComputerName());
  const QuaHeaderTail tail = MakeQuaHeaderTail(static_cast<uint32_t>(extraData.size()), detectionName);
  // A failure shows in the operation itself.
  if (target != nullptr) platform::MakeTargetWritable(*target);
  std::wstring name;
  switch (nQuaMode) {
    case kQuaMove:
      ReportOutcome(
          target ? MoveToQuarantine(*target, g_Settings.szQuaDir, extraData, tail, &name) : kQuaSourceNotFound,
          MSG_QUA_MOVED);
      break;
    case kQuaCopy:
      ReportOutcome(
          target ? CopyToQuarantine(*target, g_Settings.szQuaDir, extraData, tail, &name) : kQuaSourceNotFound,
          MSG_QUA_COPIED);
      break;
    default:  // restore and delete act after the scan
      break;
  }
}

int CopyToQuarantine(const platform::ActionTarget& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name) {
  platform::FileIdentity before;
  return CopyAndCheck(source, directory, extraData, tail, name, &before);
}

int MoveToQuarantine(const platform::ActionTarget& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name) {
  platform::FileIdentity copied;
  const int rc = CopyAndCheck(source, directory, extraData, tail, name, &copied);
  if (rc != kQuaOk) return rc;
  // Removed only while it is the file copied, with the content copied.
  platform::FileIdentity now;
  const bool same = platform::IdentifyIn(*source.directory, source.name, &now) == 0 && now.Unchanged(copied);
  return same && platform::RemoveTarget(source) == 0 ? kQuaOk : kQuaNotDeleted;
}

int RestoreFromQuarantine(const std::wstring& quaPath) {
  QuarantineHeader header;
  QuaBlock variable;
  if (ReadQuarantineHeader(quaPath, &header, &variable) != 0 || !header.HasMagic()) return kQuaWrongFormat;
  if (!header.HasConsistentDataOffset() || header.PathSize() == 0) return kQuaUnknown;
  platform::File in;
  if (platform::OpenForRead(quaPath, &in) != 0) return kQuaSourceNotFound;
  QuaBlock buffer = AllocateChunk();
  if (!buffer) return kQuaUnknown;
  const std::wstring original = StoredQuarantinePath(header, variable.get());
  if (original.empty()) return kQuaUnknown;
  if (!IsPlainAbsolutePath(original)) return kQuaWrongFormat;
  if (platform::g_FileOps.access(original, 0) == 0) return kQuaAlreadyPresent;
  if (int rc = RestoreBeside(&in, header.DataOffset(), buffer.get(), original)) return rc;
  in.Close();  // the marking opens the file without sharing
  return MarkQuarantineFile(quaPath, QUA_FLAG_RESTORED) == 0 ? kQuaOk : kQuaUnknown;
}

int DeleteFromQuarantine(const std::wstring& quaPath) {
  return platform::RemoveFile(quaPath) == 0 ? kQuaOk : kQuaUnknown;
}

void FinishQuarantine(const std::wstring& szQuaDir, int nQuaMode) {
  switch (nQuaMode) {
    case kQuaRestore: ReportOutcome(RestoreFromQuarantine(szQuaDir), MSG_QUA_RESTORED); break;
    case kQuaDelete: ReportOutcome(DeleteFromQuarantine(szQuaDir), MSG_QUA_DELETED); break;
    default: break;
  }
}

void ReportQuarantineCode(int code) {
  for (const CodeMessage& entry : kQuaCodeMessages) {
    if (entry.code == code) WriteLine(MsgText(entry.message));
  }
}

}  // namespace qz
