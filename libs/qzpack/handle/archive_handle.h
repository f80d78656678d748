// An open archive: the reader family that recognised it, its current member
// and the limits of its walk. Every exported call on a handle comes here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qzpack/archive_records.h"
#include "readers/format_table.h"
#include "readers/reader_family.h"

namespace qzpack {

struct ArchiveHandle {
  uint32_t magic;
  std::wstring path;
  FormatSet formats = 0;
  uint32_t writeBuffer = 0;
  const ReaderFamily* opener = nullptr;  // the family that recognised the file
  // The family whose members are delivered: the opener, then the search for
  // the archives embedded in the file that the opener did not read.
  const ReaderFamily* family = nullptr;
  void* state = nullptr;
  FormatId format = kFormatZip;
  ArchiveMemberEntry entry{};
  uint32_t nDelivered = 0;  // members delivered by the find calls
  bool fCurrent = false;    // entry is a member whose content can be read
  bool fOverLimit = false;  // the current member is beyond the member limit
  bool fEnded = false;      // the walk has ended (end, damage or a limit)
  // When the walk ends on damage or a limit before the archive's end, one
  // more entry, named by the archive file, is delivered: its extraction
  // fails with this code, so the members left unread are reported. 0: none.
  int32_t nUnreadRest = 0;
  bool fRestDelivered = false;
  bool fRestCurrent = false;  // entry is that report
  std::string lastError;
};

// The formats of a use list, 0 for a null or foreign pointer.
FormatSet UseListFormats(const void* useList);
// Adds a format to the use list, creating it on the first call.
bool AddToUseList(void** useList, FormatId format);
void FreeUseList(void** useList);

// Opens the file with the family of the best bid that recognises it (or
// with `only`, whatever it bids); null when none does.
ArchiveHandle* OpenArchive(const std::wstring& path, FormatSet formats, uint32_t writeBuffer,
                           const ReaderFamily* only = nullptr);
void CloseArchive(ArchiveHandle* handle);
// Null for anything that is not an open handle.
ArchiveHandle* AsHandle(void* pointer);

// The first member again (the walk restarts when members were read), or the
// next one: true with handle->entry filled.
bool FindMember(ArchiveHandle* handle, bool first);
// Writes the current member to the new file directory/name: a kExtract* code.
int32_t ExtractCurrent(ArchiveHandle* handle, const std::wstring& directory, const std::wstring& name);
// Writes the current member into `capacity` bytes at `buffer`, *size the
// bytes written: a kExtract* code, kExtractNoRoom for a larger member.
int32_t ExtractCurrentToMemory(ArchiveHandle* handle, uint8_t* buffer, uint64_t capacity, uint64_t* size);
// False when OpenArchive surely refuses a file of exactly `bytes`.
bool MayOpen(std::string_view bytes, FormatSet formats);

}  // namespace qzpack
