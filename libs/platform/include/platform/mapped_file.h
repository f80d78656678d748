// A file's bytes used where they lie: mapped read-only, shared with the
// system's cache of the file, and resident only while they are being read.
// For the definition files, whose hundreds of megabytes are mostly looked
// at a few bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_actions.h"
#include "platform/file_io.h"

namespace qz::platform {

// Whether `file` may be mapped and read for as long as the process runs.
// A mapped file that is cut shorter under the mapping ends the process with
// SIGBUS at the next read past its new end, and one that another user
// rewrites changes under a reader that has checked it. So only a regular
// file is mapped that lies on a local disk file system (where no other
// machine changes it), belongs to this process's user or to root, and that
// neither its group nor others may write; anything else is read into
// memory. A file that is rewritten or cut in place all the same (`cp` over
// it) does not reach a mapping: see Map.
bool MayMapInPlace(File* file);

// What tells one content of a file from another without reading it: the
// file, its size and modification time (its identity) and the time of its
// last inode change. A write in place changes the change time even when
// the writer sets the modification time back, and no user can set that one.
struct FileStamp {
  FileIdentity identity;
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;
};

// Returns 0 or an error number.
int GetFileStamp(File* file, FileStamp* stamp);

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first `size` bytes of `file` (at most its size, which the
  // caller has checked); the mapping stays after the file is closed. It
  // holds a read lease on the file for as long as it lives: a process that
  // opens the file to write it or cuts it waits until the mapping has become
  // a private copy of the file as it was, so a reader never sees a change
  // made after it checked the bytes, nor a page cut off (SIGBUS). Fails when
  // no lease can be had (the file is open for writing elsewhere, or belongs
  // to another user); the caller reads the file instead.
  int Map(File* file, uint64_t size);
  bool mapped() const { return data_ != nullptr; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Hands the pages wholly inside [at, at + length) back to the system's
  // cache: they stop counting as this process's memory and are read again
  // from the cache when next used.
  void Release(const uint8_t* at, size_t length) const;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int slot_ = -1;  // in the table of leased mappings
};

}  // namespace qz::platform
