#include "scan/listing.h"

#include "platform/errors.h"

namespace qz {
namespace {

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

void TakeTimeAndSize(const platform::FindData& data, FileEntry* entry) {
  entry->fDetailsKnown = data.fDetailsKnown;
  entry->dwAttributes = data.dwAttributes;
  entry->dwSize = static_cast<uint32_t>(data.size);
  if (data.fDosTimeValid) {
    entry->nYear = (data.wDosDate >> 9) + 1980;
    entry->nMonth = (data.wDosDate >> 5) & 0x0F;
    entry->nDay = data.wDosDate & 0x1F;
    entry->nHour = data.wDosTime >> 11;
    entry->nMinute = (data.wDosTime >> 5) & 0x3F;
    entry->nSecond = (data.wDosTime & 0x1F) * 2;
  } else {
    entry->nYear = entry->nMonth = entry->nDay = entry->nHour = entry->nMinute = entry->nSecond = 0;
  }
}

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
  if (entry->fFirstPending) {
    entry->fFirstPending = false;
    return 0;
  }
  return platform::FindNext(entry->hFind.get(), &entry->findData);
}

}  // namespace

int OpenListing(const std::wstring& dir, std::unique_ptr<FileEntry>* out, FileEntry* parent) {
  auto entry = std::make_unique<FileEntry>();
  entry->pszFullPath.reserve(dir.size() + 20);
  entry->pszFullPath = dir;
  entry->pszShortPath = dir;
  entry->nShortDirLen = static_cast<uint32_t>(dir.size());
  entry->pszFullPath += (dir.empty() || dir.back() == L'/' || dir.back() == L':') ? L"*.*" : L"/*.*";
  entry->nDirLen = static_cast<uint32_t>(entry->pszFullPath.size() - 3);
  entry->fFirstPending = true;
  if (int err = platform::FindFirst(entry->pszFullPath, &entry->hFind, &entry->findData)) {
    out->reset();
    return err;
  }
  entry->fHasSubdirs = false;
  entry->pParent = parent;
  *out = std::move(entry);
  return NextFile(out->get());
}

int NextFile(FileEntry* entry) {
  for (;;) {
    if (int err = Advance(entry)) return err;
    const platform::FindData& data = entry->findData;
    if (data.kind == platform::EntryKind::kDirectory) {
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
  entry->fFirstPending = true;
  return NextDirectory(entry);
}

int NextDirectory(FileEntry* entry) {
  if (!entry->fHasSubdirs) return platform::kErrNoMoreFiles;
  for (;;) {
    if (int err = Advance(entry)) return err;
    const platform::FindData& data = entry->findData;
    if (data.kind != platform::EntryKind::kDirectory || IsDotName(data.name)) continue;
    FillEntry(entry);
    return 0;
  }
}

void CompleteFileEntry(FileEntry* entry) {
  if (entry->fDetailsKnown) return;
  if (platform::GetFindDetails(entry->pszFullPath, &entry->findData) == 0) {
    TakeTimeAndSize(entry->findData, entry);
  }
  entry->fDetailsKnown = true;
}

int MakeFileEntry(const std::wstring& path, FileEntry* entry) {
  *entry = FileEntry();
  entry->pszFullPath = path;
  const size_t slash = path.find_last_of(L'/');
  entry->nDirLen = slash == std::wstring::npos ? 0 : static_cast<uint32_t>(slash + 1);
  platform::FindData data;
  if (int err = platform::FindFirst(path, &entry->hFind, &data)) return err;
  TakeTimeAndSize(data, entry);
  entry->hFind.reset();
  return 0;
}

}  // namespace qz
