// Named streams of files and directories: listed with the platform's backup
// reader and each scanned like a file of its own, under the path of its file
// followed by the stream's name ("/data/report.txt:notes").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/file_entry.h"
#include "scan/walk_context.h"

namespace qz {

// One named stream with content. The list runs in the reverse of the order
// in which the backup reader delivered the streams.
struct StreamEntry {
  std::unique_ptr<StreamEntry> pNextStream;
  uint32_t dwStreamId = 0;
  uint32_t dwStreamAttributes = 0;
  uint32_t dwSizeLow = 0;
  uint32_t dwSizeHigh = 0;
  // The name without its type suffix ":$DATA" (":notes"); the backup reader
  // delivers at most 262 characters.
  std::wstring szStreamName;
};
inline constexpr size_t kMaxStreamNameChars = 262;

// 1 when the backup reader can be used (the platform layer always offers
// it), 0 otherwise; stream scanning is off for the run on 0.
int ResolveStreamFunctions();
// Forgets the backup reader; returns 1.
int ReleaseStreamFunctions();
// The named streams with content of a file or directory; empty when it has
// none or they cannot be listed.
std::unique_ptr<StreamEntry> ListStreams(const std::wstring& path);
void FreeStreamList(std::unique_ptr<StreamEntry>* head);
// Scans every named stream of the entry's file or directory.
void ScanStreams(const WalkContext& walk, FileEntry* entry);

}  // namespace qz
