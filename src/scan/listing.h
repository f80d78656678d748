// Directory listings of the walk, one FileEntry per open listing.
// Each operation returns 0 when an entry is ready, the system error when the
// search fails (kErrNoMoreFiles when the listing is exhausted).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/file_entry.h"

namespace qz {

class ParallelScan;

// Opens a listing of `dir` (the one `parallel` made ahead of the walk, when
// there is one) and delivers its first file. *entry stays null
// when the search cannot start; otherwise it holds the listing whatever the
// first delivery returned.
int OpenListing(const std::wstring& dir, std::unique_ptr<FileEntry>* entry, FileEntry* parent,
                ParallelScan* parallel);
// The next file (directories are noted in fHasSubdirs, other kinds passed over).
int NextFile(FileEntry* entry);
// Starts the listing again and delivers its first subdirectory.
int RestartForDirectories(FileEntry* entry);
// The next subdirectory other than "." and "..".
int NextDirectory(FileEntry* entry);
// Fills an entry for one named file; on failure it keeps only its path.
int MakeFileEntry(const std::wstring& path, FileEntry* entry);
// The path by which the file is opened, or nullopt when neither of its
// paths exists. With `identity`, also which file that is, as the actions on
// it will look for it (nullopt when that cannot be told): in the directory
// its listing holds open for a listed file, through the path for a named one.
// A stream's is its pszStreamPath when it has one.
std::optional<std::wstring> GetAccessPath(const FileEntry& entry,
                                          std::optional<platform::FileIdentity>* identity = nullptr);

}  // namespace qz
