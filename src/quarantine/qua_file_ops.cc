#include "quarantine/qua_file_ops.h"

#include <cstdlib>
#include <new>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

namespace qz {

struct QuaFile {
  platform::File file;
};

namespace {

// Quarantine and restored files are ordinary files: read and write for all
// that the umask lets through.
constexpr unsigned kNewFileMode = 0666;

int Open(QuaFile** file, const std::wstring& path, int mode) {
  *file = nullptr;
  auto opened = std::unique_ptr<QuaFile>(new (std::nothrow) QuaFile);
  if (!opened) return platform::kErrNotEnoughMemory;
  int err;
  switch (mode) {
    case kQuaOpenRead:
      err = platform::OpenForRead(path, &opened->file);
      break;
    case kQuaOpenUpdate:
      err = platform::OpenForUpdate(path, &opened->file);
      break;
    case kQuaOpenCreate:
      err = platform::CreateExclusive(path, kNewFileMode, &opened->file);
      break;
    default:
      err = platform::kErrInvalidParameter;
  }
  if (err != 0) return err;
  *file = opened.release();
  return 0;
}

int Close(QuaFile* file) {
  if (file == nullptr) return platform::kErrInvalidParameter;
  int err = file->file.Close();
  delete file;
  return err;
}

int Read(QuaFile* file, void* buffer, size_t count, size_t* got) {
  return file->file.Read(buffer, count, got);
}

int Write(QuaFile* file, const void* buffer, size_t count, size_t* written) {
  int err = file->file.Write(buffer, count);
  *written = err == 0 ? count : 0;
  return err;
}

int Seek(QuaFile* file, uint64_t offset, int origin) {
  if (origin != 0) return platform::kErrInvalidParameter;
  return file->file.Seek(offset);
}

int Length(QuaFile* file, uint64_t* length) { return file->file.GetSize(length); }

int Remove(const std::wstring& path) { return platform::RemoveFile(path); }

int Access(const std::wstring& path, int /*mode*/) {
  return platform::PathExists(path) ? 0 : platform::kErrFileNotFound;
}

void* Allocate(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void Release(void* block) { std::free(block); }

}  // namespace

const QuaFileOps kDefaultQuaFileOps = {Open,   Close,  Read,   Write,    Seek,
                                       Length, Remove, Access, Allocate, Release};

QuaFileOps g_QuaFileOps = kDefaultQuaFileOps;

QuaFilePtr OpenQuaFile(const std::wstring& path, int mode, int* err) {
  QuaFile* file = nullptr;
  int rc = g_QuaFileOps.open(&file, path, mode);
  if (err != nullptr) *err = rc;
  if (rc != 0) {
    if (file != nullptr) g_QuaFileOps.close(file);
    return QuaFilePtr();
  }
  return QuaFilePtr(file);
}

int ReadQuaExactly(QuaFile* file, void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    size_t got = 0;
    if (int err = g_QuaFileOps.read(file, p, count, &got)) return err;
    if (got == 0) return platform::kErrReadFault;  // the file ended early
    p += got;
    count -= got;
  }
  return 0;
}

int WriteQuaAll(QuaFile* file, const void* buffer, size_t count) {
  size_t written = 0;
  if (int err = g_QuaFileOps.write(file, buffer, count, &written)) return err;
  return written == count ? 0 : platform::kErrWriteFault;
}

}  // namespace qz
