// Names in the file system: attributes, existence, directory searches and
// full paths. Results are 0 or a system error number (platform/errors.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_actions.h"

namespace qz::platform {

constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// What a name stands for. Only files and directories take part in a scan;
// symbolic links met in a listing, FIFOs, sockets and devices are passed over.
enum class EntryKind { kFile, kDirectory, kOther };

struct FindData {
  std::wstring name;
  EntryKind kind = EntryKind::kOther;
  // A listing learns kinds from the directory itself; attributes beyond
  // directory and hidden, size and time are read only when asked for
  // (GetFindDetails), since most walks never need them.
  bool fDetailsKnown = false;
  uint32_t dwAttributes = 0;
  uint64_t size = 0;
  // Last-write time in DOS form (UTC); fDosTimeValid is false outside 1980..2107.
  uint16_t wDosDate = 0;
  uint16_t wDosTime = 0;
  bool fDosTimeValid = false;
};

class FindHandle;
struct FindCloser {
  void operator()(FindHandle* handle) const;
};
using FindPtr = std::unique_ptr<FindHandle, FindCloser>;

// Starts a search. A pattern whose last component is "*.*" or "*" lists that
// directory: entries come sorted by the bytes of their names, "." and ".."
// included, symbolic links not followed. Any other pattern names one object,
// followed when it is a link. On success *data holds the first entry.
int FindFirst(const std::wstring& pattern, FindPtr* handle, FindData* data);
// The next entry; kErrNoMoreFiles when the listing is exhausted.
int FindNext(FindHandle* handle, FindData* data);
// The directory a listing lists, held open while its files are delivered so
// that actions on them reach that directory whatever happens to its path;
// null for a search of one object, or once it is let go (before a walk
// descends, so that a deep tree does not hold a handle per level).
DirectoryPtr ListingDirectory(FindHandle* handle);
void ReleaseListingDirectory(FindHandle* handle);

// Starts the same listing again from its first entry.
int FindRestart(FindHandle* handle, FindData* data);

// Reads the attributes, size and time of a listed entry (links not followed).
int GetFindDetails(const std::wstring& path, FindData* data);

// Attributes of a path (symbolic links followed), and what it is.
int GetFileAttributes(const std::wstring& path, uint32_t* attributes, EntryKind* kind);
// Whether anything exists under the path (symbolic links followed).
bool PathExists(const std::wstring& path);
// Whether the name is taken: any entry, a dangling symbolic link included.
bool NameTaken(const std::wstring& path);
// Whether the name is a symbolic link.
bool IsSymbolicLink(const std::wstring& path);
// Creates a directory (rwxr-xr-x before the umask); 0 also when one is
// there already.
int MakeDirectory(const std::wstring& path);

// Lexical full path: relative paths are joined to `cwd`, "." and ".." folded,
// repeated '/' folded. Links are not resolved. A trailing '/' is kept.
std::wstring MakeFullPath(const std::wstring& path, const std::wstring& cwd);

}  // namespace qz::platform
