#include "output/object_headers.h"

#include "common/file_entry.h"
#include "common/run_state.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/writer.h"

namespace qz {

bool fFileHeaderShown = false;
bool fDirHeaderShown = false;

void PrintDirectoryHeader() {
  if (fDirHeaderShown) return;
  WritePathLine(DisplayName(g_Run.szCurPath));
  fDirHeaderShown = true;
}

void PrintFileHeader(FileEntry* entry) {
  if (entry == nullptr || entry->pszFullPath.empty() || entry->nDirLen == 0 ||
      entry->nDirLen > entry->pszFullPath.size() || fFileHeaderShown) {
    return;
  }
  fDirHeaderShown = true;
  fFileHeaderShown = true;
  CompleteFileEntry(entry);
  WritePathLine(DisplayName(entry->pszFullPath));
  WriteLineF(MsgText(MSG_FILE_DATE_TIME_SIZE), entry->nDay, entry->nMonth, entry->nYear, entry->nHour,
             entry->nMinute, entry->nSecond, entry->dwSize);
}

}  // namespace qz
