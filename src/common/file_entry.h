// One listed file or directory, or one named file, and the listing
// operations that fill it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace qz {

struct FileEntry {
  // Directory plus the current entry's name; right after a listing is opened
  // it holds the directory plus the search pattern.
  std::wstring pszFullPath;
  uint32_t nDirLen = 0;  // characters before the name in pszFullPath
  // Directory plus the short name; POSIX has no short names, so the name
  // part stays empty. Empty for a named file.
  std::wstring pszShortPath;
  uint32_t nShortDirLen = 0;
  int32_t nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
  // Attributes, size and time are read when first needed (CompleteFileEntry).
  bool fDetailsKnown = false;
  uint32_t dwAttributes = 0;
  uint32_t dwSize = 0;  // low 32 bits of the size
  bool fHasSubdirs = false;
  // The file's scan found it without extended attributes: it has no streams
  // to list (set by the scan for the dispatch of that one file).
  bool fNoStreams = false;
  // A stream's path for reading it that no file can shadow (a file may be
  // named "FILE:NAME" too); empty for a file, whose path is pszFullPath.
  std::wstring pszStreamPath;
  // The data of standard input, spooled to pszStreamPath and shown as
  // pszFullPath ("stdin"): it has no streams, and no action reaches it.
  bool fStandardInput = false;
  FileEntry* pParent = nullptr;
  bool fFirstPending = false;
  platform::FindPtr hFind;
  platform::FindData findData;

  const wchar_t* pszFileName() const { return pszFullPath.c_str() + nDirLen; }
  const wchar_t* pszShortFileName() const { return pszShortPath.c_str() + nShortDirLen; }
};

// Takes attributes, size and last-write time of a search result into the
// entry (all time fields 0 when the result has no valid time).
void TakeTimeAndSize(const platform::FindData& data, FileEntry* entry);
// Reads the attributes, size and last-write time of a listed file when
// they are not known yet; they stay 0 when the file cannot be asked.
void CompleteFileEntry(FileEntry* entry);

}  // namespace qz
