// A file read at given offsets, by several threads at once: the engine's
// scan reads one file front to back on one thread while others read its
// later segments. Results are 0 or a system error number (platform/errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::platform {

class Directory;
struct FileIdentity;

class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Opens an existing file for reading (symbolic links followed), as
  // OpenForRead does.
  int Open(const std::wstring& path);
  // Opens the regular file `name` of `directory` (a listing's) for reading:
  // no link followed, no wait on a special file put there meanwhile
  // (kErrAccessDenied for any kind but a regular file). *identity is what
  // that open found, so whatever acts on the file later can tell it is the
  // one read.
  int OpenIn(const Directory& directory, const std::wstring& name, FileIdentity* identity);
  // Reads an open descriptor that stays the caller's: it is not closed here.
  void Borrow(int descriptor);
  // Reads `size` bytes at `data` that stay the caller's, as a file of that
  // size: a member extracted into memory is scanned without a file.
  void BorrowBytes(const void* data, uint64_t size);
  // The descriptor, for handing the open file to a reader that borrows it;
  // -1 for bytes in memory.
  int descriptor() const { return fd_; }
  int GetSize(uint64_t* size) const;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  // Safe to call from several threads at once.
  int ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got) const;

 private:
  void Close();

  int fd_ = -1;
  bool owned_ = true;
  bool inMemory_ = false;  // BorrowBytes: bytes_ are read, not fd_
  const uint8_t* bytes_ = nullptr;
  uint64_t byteCount_ = 0;
};

}  // namespace qz::platform
