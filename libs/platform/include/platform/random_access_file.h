// A file read at given offsets, by several threads at once: the engine's
// scan reads one file front to back on one thread while others read its
// later segments. Results are 0 or a system error number (platform/errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::platform {

class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Opens an existing file for reading (symbolic links followed), as
  // OpenForRead does.
  int Open(const std::wstring& path);
  int GetSize(uint64_t* size) const;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  // Safe to call from several threads at once.
  int ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got) const;

 private:
  int fd_ = -1;
};

}  // namespace qz::platform
