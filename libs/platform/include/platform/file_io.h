// Files as the program and its libraries open, create, read, write, rename
// and remove them. Every call returns 0 or a system error number of
// platform/errors.h and goes through the table g_FileOps (file_ops.h). Paths
// may be longer than the system's own path limit: such paths are opened
// directory by directory.
//
// A path "FILE:NAME" under which no file exists names the stream NAME of the
// file or directory FILE (an extended attribute, see named_streams.h): it is
// opened, read, created exclusively and removed as that stream, and cannot
// be renamed. A stream opened for writing takes its new content at Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qz::platform {

class StreamRef;
struct StreamRefDeleter {
  void operator()(StreamRef* stream) const;
};

// An open file; closes itself when it goes out of scope.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Reads up to `size` bytes; *got is 0 at the end of the file.
  int Read(void* buffer, size_t size, size_t* got);
  // Reads exactly `size` bytes; a file that ends sooner gives kErrReadFault.
  int ReadExactly(void* buffer, size_t size);
  // Writes all `size` bytes or fails.
  int Write(const void* buffer, size_t size);
  int Seek(uint64_t offset);
  int GetSize(uint64_t* size);
  int Truncate(uint64_t size);
  // Flushes the data to the file system; only where a caller needs durability.
  int Sync();
  // Its result counts for a written file: a write may fail only when the
  // data reaches the disk.
  int Close();

 private:
  friend struct FileDescriptor;
  int fd_ = -1;
  std::unique_ptr<StreamRef, StreamRefDeleter> stream_;  // the stream a file in memory stands for
};

// Opens an existing file for reading (symbolic links followed).
int OpenForRead(const std::wstring& path, File* file);
// Opens an existing file for reading and writing in place (symbolic links
// followed).
int OpenForUpdate(const std::wstring& path, File* file);
// Creates a new file that must not exist yet, without following a symbolic
// link at the name; `mode` is the permission set (0600 for temporary files).
int CreateExclusive(const std::wstring& path, unsigned mode, File* file);
// Opens for writing, creating the file or emptying it (report and state
// files). A symbolic link at the name is not followed: the open fails with
// kErrCantResolveFilename.
int CreateOrTruncate(const std::wstring& path, File* file);
// Opens for writing at the end, creating the file when it is missing; a
// symbolic link at the name fails as above.
int OpenForAppend(const std::wstring& path, File* file);

// Creates a new file beside `path` for content that is to replace it: the
// name followed by ".QZ$" (".QZ$1", ".QZ$2"... when taken), exclusively,
// mode 0600. *tempPath names the file made.
int CreateBeside(const std::wstring& path, File* file, std::wstring* tempPath);

int RemoveFile(const std::wstring& path);
// Renames without ever replacing an existing target.
int RenameNoReplace(const std::wstring& from, const std::wstring& to);
// Flushes the entries of the directory that holds `path` to the disk.
int SyncParentDirectory(const std::wstring& path);

// Reads the whole small file (definition and settings files).
int ReadWholeFile(const std::wstring& path, std::string* content);

}  // namespace qz::platform
