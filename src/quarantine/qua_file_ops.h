// The table of file and memory operations through which all quarantine code
// reaches the file system and the heap, so that a test can make any single
// operation fail. Each file operation returns 0 or a system error number
// (platform/errors.h) and passes its other results through out-arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qz {

// An open file of the operations; opaque to their callers.
struct QuaFile;

enum QuaOpenMode : int {
  kQuaOpenRead = 0,    // existing file, read only
  kQuaOpenUpdate = 1,  // existing file, read and write
  kQuaOpenCreate = 2,  // new file, created exclusively (never a planted name or link)
};

struct QuaFileOps {
  // *file is null on failure; another mode fails with kErrInvalidParameter.
  int (*open)(QuaFile** file, const std::wstring& path, int mode);
  int (*close)(QuaFile* file);
  // Up to `count` bytes; *got is 0 at the end of the file.
  int (*read)(QuaFile* file, void* buffer, size_t count, size_t* got);
  // All `count` bytes; *written tells how many went out.
  int (*write)(QuaFile* file, const void* buffer, size_t count, size_t* written);
  // Origin 0 (from the start) is the only one.
  int (*seek)(QuaFile* file, uint64_t offset, int origin);
  int (*length)(QuaFile* file, uint64_t* length);
  int (*remove)(const std::wstring& path);
  // 0 when something exists under the path (mode 0).
  int (*access)(const std::wstring& path, int mode);
  // Null for size 0 or when memory is exhausted.
  void* (*allocate)(size_t size);
  void (*release)(void* block);
};

// The operations on the platform layer.
extern const QuaFileOps kDefaultQuaFileOps;
// The table in use; tests replace single entries and restore it afterwards.
extern QuaFileOps g_QuaFileOps;

// Owners that give a file or a block back through g_QuaFileOps.
struct QuaFileCloser {
  void operator()(QuaFile* file) const { g_QuaFileOps.close(file); }
};
using QuaFilePtr = std::unique_ptr<QuaFile, QuaFileCloser>;

struct QuaBlockReleaser {
  void operator()(uint8_t* block) const { g_QuaFileOps.release(block); }
};
using QuaBlock = std::unique_ptr<uint8_t[], QuaBlockReleaser>;

// Opens through g_QuaFileOps; empty on failure, *err (if given) tells why.
QuaFilePtr OpenQuaFile(const std::wstring& path, int mode, int* err = nullptr);
// Reads until `count` bytes are in or the file ends; 0 only for all of them.
int ReadQuaExactly(QuaFile* file, void* buffer, size_t count);
// Writes `count` bytes; 0 only when all of them went out.
int WriteQuaAll(QuaFile* file, const void* buffer, size_t count);

}  // namespace qz
