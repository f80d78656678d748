// The one table of file and memory operations through which the program and
// its libraries write files (quarantine, repair and macro removal, the report
// file, the run-once file), so that a test can make any single call fail:
// replace an entry of g_FileOps and put kSystemFileOps back afterwards.
// Each file operation returns 0 or a system error number (platform/errors.h)
// and passes its other results through out-arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::platform {

class Directory;
class File;

enum OpenMode : int {
  kOpenRead = 0,      // existing file, read only (links followed)
  kOpenUpdate = 1,    // existing file, read and write in place (links followed)
  kOpenCreate = 2,    // new file, created exclusively: never a planted name or link
  kOpenTruncate = 3,  // created or emptied for writing; a link at the name fails
  kOpenAppend = 4,    // written at its end, created when missing; a link at the name fails
};

struct FileOps {
  // `permissions` are those of a file that kOpenCreate, kOpenTruncate or
  // kOpenAppend creates; 0 gives 0600. Another mode fails with
  // kErrInvalidParameter. *file is closed on failure.
  int (*open)(File* file, const std::wstring& path, int mode, unsigned permissions);
  // The same for `name` in an open directory; a link under the name is
  // never followed, in any mode.
  int (*open_in)(File* file, const Directory& directory, const std::wstring& name, int mode, unsigned permissions);
  int (*close)(File* file);
  // Up to `count` bytes; *got is 0 at the end of the file.
  int (*read)(File* file, void* buffer, size_t count, size_t* got);
  // All `count` bytes; *written tells how many went out.
  int (*write)(File* file, const void* buffer, size_t count, size_t* written);
  // Origin 0 (from the start) is the only one.
  int (*seek)(File* file, uint64_t offset, int origin);
  int (*length)(File* file, uint64_t* length);
  // Cuts or extends the file to `length` bytes.
  int (*truncate)(File* file, uint64_t length);
  // Flushes the file's data to the disk.
  int (*sync)(File* file);
  int (*remove)(const std::wstring& path);
  int (*remove_in)(const Directory& directory, const std::wstring& name);
  // Never replaces an existing `to`.
  int (*rename)(const std::wstring& from, const std::wstring& to);
  int (*rename_in)(const Directory& directory, const std::wstring& from, const std::wstring& to);
  // Gives `to` the owner, group, permission bits and user extended
  // attributes of `from` (a rewritten file keeps the original's identity).
  int (*adopt_identity)(File* to, File* from);
  // Puts `from` in place of `to` in one step (ReplaceFile, file_replace.h).
  int (*replace)(const std::wstring& from, const std::wstring& to);
  // Flushes a directory's entries (a new or renamed name) to the disk.
  int (*sync_directory)(const std::wstring& path);
  // 0 when something exists under the path (mode 0; links followed).
  int (*access)(const std::wstring& path, int mode);
  // Null for size 0 or when memory is exhausted.
  void* (*allocate)(size_t size);
  void (*release)(void* block);
};

// The operations of the system.
extern const FileOps kSystemFileOps;
// The table in use.
extern FileOps g_FileOps;

}  // namespace qz::platform
