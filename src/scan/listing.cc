/*
 * One open search serves two passes over a directory: OpenListing and NextFile deliver its files,
 * then RestartForDirectories rewinds it and NextDirectory delivers its subdirectories. The file
 * pass notes in fHasSubdirs whether the second pass has anything to find. Both share the entry's
 * path buffer, where nDirLen marks the start of the name. MakeFileEntry builds an entry for a
 * single path instead, and GetAccessPath turns either kind into the path to open and the identity
 * that later actions check.
 */
#include "scan/listing.h"

#include "platform/errors.h"
#include "platform/file_system.h"
#include "scan/parallel_scan.h"

namespace qz {
namespace {

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

// Puts the current search result into the entry's paths and fields. There
// are no short names here: the short path keeps an empty name part.
void FillEntry(FileEntry* entry) {
  entry->pszFullPath.resize(entry->nDirLen);
  entry->pszFullPath += entry->findData.name;
  entry->pszShortPath.resize(entry->nShortDirLen);
  TakeTimeAndSize(entry->findData, entry);
}

// Takes the pending first result or asks for the next one.
int Advance(FileEntry* entry) {
  // Opening or rewinding a search already puts a result in findData; calling FindNext straight
  // away would skip that entry.
  if (entry->fFirstPending) {
    entry->fFirstPending = false;
    return 0;
  }
  return platform::FindNext(entry->hFind.get(), &entry->findData);
}

}  // namespace

int OpenListing(const std::wstring& dir, std::unique_ptr<FileEntry>* out, FileEntry* parent,
                ParallelScan* parallel) {
  auto entry = std::make_unique<FileEntry>();
  entry->pszFullPath.reserve(dir.size() + 20);
  entry->pszFullPath = dir;
  entry->pszShortPath = dir;
  entry->nShortDirLen = static_cast<uint32_t>(dir.size());
  entry->pszFullPath += (dir.empty() || dir.back() == L'/' || dir.back() == L':') ? L"*.*" : L"/*.*";
  entry->nDirLen = static_cast<uint32_t>(entry->pszFullPath.size() - 3);
  entry->fFirstPending = true;
  int err = parallel != nullptr ? parallel->TakeListing(dir, &entry->hFind, &entry->findData) : -1;
  // Only a negative answer leads to a search here. Zero or a positive error is the result of the
  // listing made ahead and stands as it is.
  if (err < 0) err = platform::FindFirst(entry->pszFullPath, &entry->hFind, &entry->findData);
  if (err != 0) {
    out->reset();
    return err;
  }
  entry->fHasSubdirs = false;
  entry->pParent = parent;
  *out = std::move(entry);
  // A directory holding only subdirectories returns kErrNoMoreFiles here, yet the entry in *out is
  // still needed for RestartForDirectories.
  return NextFile(out->get());
}

int NextFile(FileEntry* entry) {
  for (;;) {
    if (int err = Advance(entry)) return err;
    const platform::FindData& data = entry->findData;
    if (data.kind == platform::EntryKind::kDirectory) {
      // The flag is settled only once the files are exhausted; if the caller stops earlier, a
      // subdirectory further on may not have been noted.
      if (!IsDotName(data.name)) entry->fHasSubdirs = true;
      continue;
    }
    if (data.kind != platform::EntryKind::kFile) continue;
    FillEntry(entry);
    return 0;
  }
}

int RestartForDirectories(FileEntry* entry) {
  entry->pszFullPath.resize(entry->nDirLen);
  entry->pszFullPath += L"*.*";
  if (int err = platform::FindRestart(entry->hFind.get(), &entry->findData)) return err;
  // Set after the rewind so that NextDirectory looks at the result FindRestart delivered.
  entry->fFirstPending = true;
  return NextDirectory(entry);
}

int NextDirectory(FileEntry* entry) {
  // Spares a second reading of the listing when the file pass saw no subdirectory.
  if (!entry->fHasSubdirs) return platform::kErrNoMoreFiles;
  for (;;) {
    if (int err = Advance(entry)) return err;
    const platform::FindData& data = entry->findData;
    // Following "." or ".." would lead the walk back into this directory or its parent.
    if (data.kind != platform::EntryKind::kDirectory || IsDotName(data.name)) continue;
    FillEntry(entry);
    return 0;
  }
}

int MakeFileEntry(const std::wstring& path, FileEntry* entry) {
  *entry = FileEntry();
  entry->pszFullPath = path;
  const size_t slash = path.find_last_of(L'/');
  entry->nDirLen = slash == std::wstring::npos ? 0 : static_cast<uint32_t>(slash + 1);
  platform::FindData data;
  if (int err = platform::FindFirst(path, &entry->hFind, &data)) return err;
  TakeTimeAndSize(data, entry);
  // The search was needed only for time and size. Releasing it leaves the entry without an open
  // directory, so its file is later reached through its path.
  entry->hFind.reset();
  return 0;
}

std::optional<std::wstring> GetAccessPath(const FileEntry& entry, std::optional<platform::FileIdentity>* identity) {
  if (identity != nullptr) identity->reset();
  if (!entry.pszStreamPath.empty()) {
    platform::FileIdentity host;
    // A stream path that cannot be identified yields no path at all, even when the caller did not
    // ask for the identity.
    if (platform::IdentifyPath(entry.pszStreamPath, &host) != 0) return std::nullopt;
    if (identity != nullptr) *identity = host;
    return entry.pszStreamPath;
  }
  // The one look at the file that tells both whether it exists and which it is.
  platform::FileIdentity found;
  if (const platform::DirectoryPtr dir = platform::ListingDirectory(entry.hFind.get());
      dir && identity != nullptr) {
    // If this fails, the existence checks below may still return a path, but with the identity
    // unset; FindActionTarget then refuses the file.
    if (platform::IdentifyIn(*dir, entry.findData.name, &found) == 0) {
      *identity = found;
      return entry.pszFullPath;
    }
  } else if (identity != nullptr && !entry.pszFullPath.empty()) {
    if (platform::IdentifyPath(entry.pszFullPath, &found) == 0) {
      *identity = found;
      return entry.pszFullPath;
    }
  }
  // No device prefix exists here: the access path is a plain copy.
  if (!entry.pszFullPath.empty() && platform::PathExists(entry.pszFullPath)) return entry.pszFullPath;
  // Without short names the short path names the directory, not the file.
  if (entry.pszShortPath.size() > entry.nShortDirLen && platform::PathExists(entry.pszShortPath)) {
    return entry.pszShortPath;
  }
  return std::nullopt;
}

}  // namespace qz
