#include "common/file_entry.h"

namespace qz {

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

void CompleteFileEntry(FileEntry* entry) {
  if (entry->fDetailsKnown) return;
  if (platform::GetFindDetails(entry->pszFullPath, &entry->findData) == 0) {
    TakeTimeAndSize(entry->findData, entry);
  }
  entry->fDetailsKnown = true;
}

}  // namespace qz
