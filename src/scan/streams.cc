#include "scan/streams.h"

#include "common/run_settings.h"
#include "common/run_state.h"
#include "output/object_headers.h"
#include "platform/backup_reader.h"
#include "platform/text_encoding.h"
#include "scan/detection.h"
#include "scan/walk.h"

namespace qz {
namespace {

bool fStreamFunctionsResolved = false;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads exactly `size` bytes; false when the reader fails or delivers fewer.
bool ReadAll(platform::BackupReader* reader, uint8_t* buffer, size_t size) {
  size_t got = 0;
  return platform::BackupRead(reader, buffer, size, &got) == 0 && got == size;
}

// The name of a stream record without its type suffix; false for a name the
// stream's buffer cannot hold (passed over, never cut).
bool ReadStreamName(platform::BackupReader* reader, uint32_t nameBytes, std::wstring* name) {
  std::string bytes(nameBytes, '\0');
  if (!ReadAll(reader, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())) return false;
  *name = platform::DecodeUtf16LE(bytes);
  if (name->size() > kMaxStreamNameChars || name->size() < 6) return false;
  name->resize(name->size() - 6);
  return true;
}

}  // namespace

int ResolveStreamFunctions() {
  fStreamFunctionsResolved = true;
  return 1;
}

int ReleaseStreamFunctions() {
  fStreamFunctionsResolved = false;
  return 1;
}

std::unique_ptr<StreamEntry> ListStreams(const std::wstring& path) {
  std::unique_ptr<StreamEntry> head;
  if (!fStreamFunctionsResolved) return head;
  platform::BackupReaderPtr reader;
  if (platform::OpenBackupReader(path, &reader) != 0) return head;
  uint8_t header[platform::kBackupHeaderSize];
  while (ReadAll(reader.get(), header, sizeof header)) {
    const uint32_t nameBytes = Le32(header + 16);
    const uint32_t sizeLow = Le32(header + 8), sizeHigh = Le32(header + 12);
    uint64_t remaining = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
    if (nameBytes != 0 && remaining != 0) {
      auto entry = std::make_unique<StreamEntry>();
      entry->dwStreamId = Le32(header);
      entry->dwStreamAttributes = Le32(header + 4);
      entry->dwSizeLow = sizeLow;
      entry->dwSizeHigh = sizeHigh;
      if (nameBytes > 2 * (kMaxStreamNameChars + 1)) {
        // A name no stream can have: its bytes are passed over with the stream.
        remaining += nameBytes;
      } else if (!ReadStreamName(reader.get(), nameBytes, &entry->szStreamName)) {
        break;
      } else {
        entry->pNextStream = std::move(head);
        head = std::move(entry);
      }
    } else {
      remaining += nameBytes;  // an unnamed or empty stream: its name is skipped too
    }
    uint64_t skipped = 0;
    if (remaining > 0 && (platform::BackupSeek(reader.get(), remaining, &skipped) != 0 || skipped != remaining)) {
      break;
    }
  }
  return head;
}

void FreeStreamList(std::unique_ptr<StreamEntry>* head) {
  // One at a time, so that a long list is not released by deep recursion.
  while (*head) *head = std::move((*head)->pNextStream);
}

void ScanStreams(const WalkContext& walk, FileEntry* entry) {
  // The access path is the full path itself here (no device prefix, no
  // short names), and a path that does not exist has no streams: the
  // existence test of GetAccessPath would only repeat the listing's answer,
  // at the cost of one more lookup for every file.
  std::unique_ptr<StreamEntry> streams = ListStreams(entry->pszFullPath);
  if (!streams) return;
  // The stream's file lends its date and time.
  CompleteFileEntry(entry);
  FileEntry copy;
  copy.nYear = entry->nYear;
  copy.nMonth = entry->nMonth;
  copy.nDay = entry->nDay;
  copy.nHour = entry->nHour;
  copy.nMinute = entry->nMinute;
  copy.nSecond = entry->nSecond;
  copy.fDetailsKnown = true;
  copy.dwAttributes = entry->dwAttributes & ~platform::kAttrDirectory;
  copy.pParent = entry->pParent;
  copy.nDirLen = static_cast<uint32_t>(entry->pszFullPath.size());
  // The streams are read through the file held, so that a file named like
  // one of them ("FILE:NAME") cannot take its place; without a hold, by
  // their own paths.
  platform::StreamHost host;
  host.Open(entry->pszFullPath);
  for (const StreamEntry* s = streams.get(); s; s = s->pNextStream.get()) {
    copy.dwSize = s->dwSizeLow;
    copy.pszFullPath = entry->pszFullPath + s->szStreamName;
    copy.pszStreamPath = host.PathOfStream(s->szStreamName);
    fFileHeaderShown = false;
    if (g_Settings.fScanFiles) ScanFile(&copy, walk.parallel);
    OfferToArchiveRecursion(walk, &copy);
  }
  FreeStreamList(&streams);
}

}  // namespace qz
