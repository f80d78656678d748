#include "quarantine/quarantine_ops.h"

#include <cstdint>
#include <limits>

#include "common/run_settings.h"
#include "output/catalogue.h"
#include "output/writer.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "quarantine/quarantine_name.h"

namespace qz {
namespace {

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

QuaBlock AllocateChunk() { return QuaBlock(static_cast<uint8_t*>(g_QuaFileOps.allocate(kQuaChunkSize))); }

// Copies chunks from `from` to `to`, each passed through ScrambleBuffer, until
// `length` bytes are copied or a read yields nothing. 0 or 1.
int CopyScrambled(QuaFile* from, QuaFile* to, uint8_t* buffer, uint64_t length) {
  uint64_t copied = 0;
  while (copied < length) {
    size_t got = 0;
    if (g_QuaFileOps.read(from, buffer, kQuaChunkSize, &got) != 0) return kQuaUnknown;
    if (got == 0) break;  // the file ended sooner: what it held is copied
    copied += got;
    ScrambleBuffer(buffer, got);
    if (WriteQuaAll(to, buffer, got) != 0) return kQuaUnknown;
  }
  return kQuaOk;
}

// Closes a file that was written. Its result counts: a write may fail only
// when the data reaches the disk, and a move must not trust such a copy.
int CloseWritten(QuaFilePtr file) { return g_QuaFileOps.close(file.release()) == 0 ? kQuaOk : kQuaUnknown; }

// Header, path, extra data and the scrambled content of `source`. 0 or 1.
int WriteQuarantineContent(const std::wstring& source, QuaFile* in, QuaFile* out,
                           const std::string& extraData, const QuaHeaderTail& tail) {
  uint64_t length = 0;
  if (g_QuaFileOps.length(in, &length) != 0 || length > kQuaMaxSourceSize) return kQuaUnknown;
  QuaBlock buffer = AllocateChunk();
  if (!buffer) return kQuaUnknown;
  if (WriteQuarantineHeader(source, out, tail, extraData.data()) != 0) return kQuaUnknown;
  return CopyScrambled(in, out, buffer.get(), length);
}

// Creates the quarantine file under the first free name. An exclusive create
// can still find a name taken that looked free (a dangling link, or a file
// made since the check): then the next name is tried.
QuaFilePtr CreateQuarantineFile(const std::wstring& directory, std::wstring_view source,
                                std::wstring* path, std::wstring* name) {
  uint32_t number = QuarantineNameNumber(source);
  for (;;) {
    *path = directory;
    MakeQuarantineNameFrom(path, name, &number);
    int err = 0;
    QuaFilePtr file = OpenQuaFile(*path, kQuaOpenCreate, &err);
    if (file || err != platform::kErrFileExists) return file;
    number = NextQuarantineNameNumber(number);
  }
}

}  // namespace

void QuarantineFile(const std::wstring& path, std::wstring_view detectionName, int nQuaMode) {
  const std::string extraData = MakeQuaExtraData(platform::GetComputerName());
  const QuaHeaderTail tail = MakeQuaHeaderTail(static_cast<uint32_t>(extraData.size()), detectionName);
  // A failure shows in the operation itself.
  platform::MakeWritable(path);
  std::wstring name;
  switch (nQuaMode) {
    case kQuaMove:
      ReportOutcome(MoveToQuarantine(path, g_Settings.szQuaDir, extraData, tail, &name), MSG_QUA_MOVED);
      break;
    case kQuaCopy:
      ReportOutcome(CopyToQuarantine(path, g_Settings.szQuaDir, extraData, tail, &name), MSG_QUA_COPIED);
      break;
    default:  // restore and delete act after the scan
      break;
  }
}

int CopyToQuarantine(const std::wstring& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name) {
  if (source.empty() || directory.empty()) return kQuaUnknown;
  std::wstring dir = directory;
  if (dir.back() != L'/') dir.push_back(L'/');
  QuaFilePtr in = OpenQuaFile(source, kQuaOpenRead);
  if (!in) return kQuaSourceNotFound;
  std::wstring path;
  QuaFilePtr out = CreateQuarantineFile(dir, source, &path, name);
  if (!out) return kQuaDestNotFound;
  int rc = WriteQuarantineContent(source, in.get(), out.get(), extraData, tail);
  const int closed = CloseWritten(std::move(out));
  if (rc == kQuaOk) rc = closed;
  // An empty or partial file would pass for a quarantined one.
  if (rc != kQuaOk) g_QuaFileOps.remove(path);
  return rc;
}

int MoveToQuarantine(const std::wstring& source, const std::wstring& directory,
                     const std::string& extraData, const QuaHeaderTail& tail, std::wstring* name) {
  const int rc = CopyToQuarantine(source, directory, extraData, tail, name);
  if (rc != kQuaOk) return rc;
  return g_QuaFileOps.remove(source) == 0 ? kQuaOk : kQuaNotDeleted;
}

int RestoreFromQuarantine(const std::wstring& quaPath) {
  QuarantineHeader header;
  QuaBlock variable;
  if (ReadQuarantineHeader(quaPath, &header, &variable) != 0 || !header.HasMagic()) return kQuaWrongFormat;
  if (!header.HasConsistentDataOffset() || header.PathSize() == 0) return kQuaUnknown;
  QuaFilePtr in = OpenQuaFile(quaPath, kQuaOpenRead);
  if (!in) return kQuaSourceNotFound;
  QuaBlock buffer = AllocateChunk();
  if (!buffer) return kQuaUnknown;
  const std::wstring original = StoredQuarantinePath(header, variable.get());
  if (original.empty()) return kQuaUnknown;
  if (g_QuaFileOps.access(original, 0) == 0) return kQuaAlreadyPresent;
  int err = 0;
  QuaFilePtr out = OpenQuaFile(original, kQuaOpenCreate, &err);
  // The exclusive create finds what appeared since the check, or a dangling
  // link; either stays as it is.
  if (!out) return err == platform::kErrFileExists ? kQuaAlreadyPresent : kQuaDestNotFound;
  int rc = g_QuaFileOps.seek(in.get(), header.DataOffset(), 0) == 0
               ? CopyScrambled(in.get(), out.get(), buffer.get(), std::numeric_limits<uint64_t>::max())
               : kQuaUnknown;
  const int closed = CloseWritten(std::move(out));
  if (rc == kQuaOk) rc = closed;
  if (rc != kQuaOk) {
    // A partial file would pass for the original and block the next restore.
    g_QuaFileOps.remove(original);
    return rc;
  }
  in.reset();  // the marking opens the file without sharing
  return MarkQuarantineFile(quaPath, QUA_FLAG_RESTORED) == 0 ? kQuaOk : kQuaUnknown;
}

int DeleteFromQuarantine(const std::wstring& quaPath) {
  return g_QuaFileOps.remove(quaPath) == 0 ? kQuaOk : kQuaUnknown;
}

void FinishQuarantine(const std::wstring& szQuaDir, int nQuaMode) {
  switch (nQuaMode) {
    case kQuaRestore:
      ReportOutcome(RestoreFromQuarantine(szQuaDir), MSG_QUA_RESTORED);
      break;
    case kQuaDelete:
      ReportOutcome(DeleteFromQuarantine(szQuaDir), MSG_QUA_DELETED);
      break;
    default:
      break;
  }
}

void ReportQuarantineCode(int code) {
  for (const CodeMessage& entry : kQuaCodeMessages) {
    if (entry.code == code) WriteLine(MsgText(entry.message));
  }
}

}  // namespace qz
