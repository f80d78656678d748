// What an action that changes a scanned file (rename, delete, quarantine)
// acts on: the file that was scanned, reached through the directory that
// held it, never through a symbolic link planted under a name, and only while
// the file there is still the one that was scanned. A directory of a walk
// that is swapped for a link meanwhile does not redirect the action: its
// handle still names the directory that was listed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qz::platform {

class File;

// An open directory, shared by a listing and the actions on its files.
class Directory {
 public:
  explicit Directory(int fd) : fd_(fd) {}
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  int descriptor() const { return fd_; }

 private:
  int fd_;
};
using DirectoryPtr = std::shared_ptr<const Directory>;

// Which file a name stands for, and the state of its content.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtimeSeconds = 0;
  int64_t mtimeNanoseconds = 0;
  uint64_t links = 0;  // names the file has (hard links)

  bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  // Same file, same size and modification time: its content did not change.
  bool Unchanged(const FileIdentity& other) const {
    return SameFile(other) && size == other.size && mtimeSeconds == other.mtimeSeconds &&
           mtimeNanoseconds == other.mtimeNanoseconds;
  }
};

// A file as the actions reach it.
struct ActionTarget {
  DirectoryPtr directory;
  std::wstring name;      // its name in `directory`
  std::wstring path;      // directory path and name: for lines, headers, new names
  FileIdentity identity;  // the file that was scanned
};

// Opens the directory that holds `path` (links in the directory part are
// followed, as the path says); *name is the last component.
int OpenParentDirectory(const std::wstring& path, DirectoryPtr* directory, std::wstring* name);

// The identity of the file a path opens (links followed), as a scan sees it.
int IdentifyPath(const std::wstring& path, FileIdentity* identity);
// The identity of a regular file under `name` in `directory`, no link
// followed; another kind of entry gives kErrAccessDenied.
int IdentifyIn(const Directory& directory, const std::wstring& name, FileIdentity* identity);
// The identity of an open file.
int IdentifyOpenFile(File* file, FileIdentity* identity);

// The target for a file named by a path: a symbolic link at the path is
// resolved (the action is for the file that was scanned, the link's target;
// the link stays). kErrFileInvalid when the file found is not `scanned`.
int TargetOfPath(const std::wstring& path, const FileIdentity& scanned, ActionTarget* target);
// The target for a file listed in `directory` under `name`, its full path
// `path`. kErrFileInvalid when the file found is not `scanned`.
int TargetInDirectory(DirectoryPtr directory, const std::wstring& name, const std::wstring& path,
                      const FileIdentity& scanned, ActionTarget* target);

// Opens the target for reading, no link followed, and checks it is the
// scanned file; *current is its identity now.
int OpenTargetForRead(const ActionTarget& target, File* file, FileIdentity* current);
int RemoveTarget(const ActionTarget& target);
// Renames the target within its directory; never replaces an existing name.
int RenameTarget(const ActionTarget& target, const std::wstring& newName);
// Clears the read-only attribute of the target while it is the file
// scanned; a link under its name is left alone.
int MakeTargetWritable(const ActionTarget& target);
// Gives the owner write permission on `name` in the directory ("clear the
// read-only attribute"); a symbolic link under the name is left alone.
int MakeWritableIn(const Directory& directory, const std::wstring& name);

// The path a symbolic link at `path` leads to, through a chain of links
// (relative targets taken from the link's directory); `path` itself when it
// is no link. kErrCantResolveFilename for a chain too long.
int ResolveLinks(const std::wstring& path, std::wstring* resolved);

}  // namespace qz::platform
