// The boundary between the scanner program and the archive library: the
// records both sides read, the seventeen exported functions by name and type,
// and the values the program relies on.
//
// Records that hold pointers follow the platform's natural alignment; their
// 32-bit layout is asserted below. Text in records is 8-bit, NUL-terminated:
// names and extensions are bytes as stored (UTF-8 where the format says so),
// which the program decodes with its lossless name mapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzpack {

// ---- Records ----------------------------------------------------------------

// One format the library reads. The list built by ArchiveInitSupportedList is
// linked through pNext and belongs to the library.
struct SupportedFormatEntry {
  SupportedFormatEntry* pNext;  // null ends the list
  uint32_t dwFormatId;          // the library's number of the format
  uint32_t dwFlags;             // kFormat* bits
  char szName[46];              // the format's name, "ZIP", "7-Zip", ...
  // The format's file name extensions, each with its dot, joined by ';'
  // (".zip;.jar;.apk").
  char szExtensions[202];
};

inline constexpr uint32_t kFormatCompressedFile = 0x0001;  // one member: a compressed file

// The current member of an open archive, owned by its handle; valid until the
// next find call or ArchiveCloseW.
inline constexpr size_t kMemberNameBytes = 1032;
struct ArchiveMemberEntry {
  // The name as stored, cut to 1031 bytes. Never a path to write to: it may
  // hold "../", start with '/' or be empty.
  char szName[kMemberNameBytes];
  uint32_t dwAttributes;  // kMember* bits
  uint32_t dwIndex;       // 0 for the first member of the archive
  int64_t qwSize;         // expanded size as the archive states it; -1 unknown
  int64_t qwPackedSize;   // stored size as the archive states it; -1 unknown
};

// A member with this bit is not a regular file (directory, link, device,
// FIFO): it has no content to extract and is passed over.
inline constexpr uint32_t kMemberNotFile = 0x0002;
inline constexpr uint32_t kMemberDirectory = 0x0010;
inline constexpr uint32_t kMemberEncrypted = 0x0100;

// The open-options pair: flags (none are defined, 0) and the size of the
// buffer through which members are written, in bytes.
struct ArchiveOpenOptions {
  uint32_t dwFlags;
  uint32_t dwWriteBuffer;
};

// ArchiveExtractFileW: 0 written; 100 written, of a member whose size the
// archive does not state; 101 the content before a failure (damaged data or
// a limit) written and left in the file, to be scanned as a part and
// reported as not extracted; anything else is a failure and nothing is left.
inline constexpr int32_t kExtractOk = 0;
inline constexpr int32_t kExtractSizeUnknown = 100;
inline constexpr int32_t kExtractBadArgument = 1;
inline constexpr int32_t kExtractCannotCreate = 2;
inline constexpr int32_t kExtractWriteFailed = 3;
inline constexpr int32_t kExtractDamaged = 4;  // damaged, truncated or unsupported data
inline constexpr int32_t kExtractEncrypted = 5;
inline constexpr int32_t kExtractOverLimit = 6;   // cut by a limit (README.md)
inline constexpr int32_t kExtractNotCurrent = 7;  // the entry is not the handle's current member
inline constexpr int32_t kExtractPartial = 101;
// ArchiveExtractToMemory only: the member holds more than the memory given;
// nothing of it is kept, and the handle's walk goes on with the next member.
inline constexpr int32_t kExtractNoRoom = 8;

// ---- Functions --------------------------------------------------------------
// `reserved` arguments are 0. Handles come from ArchiveOpenW.

// Fills parts[0..3] with the library's version, most significant first. 0.
using ArchiveGetVersionInfoFunction = int32_t (*)(uint16_t* parts);
// The version text of module `index` the library reads with (0 libarchive,
// 1 libmspack) into `text` of `size` bytes. 0, or 1 for no such module.
using ArchiveGetModuleVersionInfoFunction = int32_t (*)(uint32_t index, char* text, uint32_t size);
// Opens `path` when its content is an archive of a format in `useList`;
// *format receives the format id and *members 0 (the count is not known
// before the walk). Null when the file is no archive of those formats.
using ArchiveOpenWFunction = void* (*)(uint32_t reserved, const wchar_t* path, void* useList, uint32_t* format,
                                       uint32_t* members, const ArchiveOpenOptions* options);
// Writes the current member `entry` to the new file `name` in `directory`.
using ArchiveExtractFileWFunction = int32_t (*)(void* handle, const ArchiveMemberEntry* entry,
                                                const wchar_t* directory, const wchar_t* name);
// The text of the handle's last failure into `text` of `size` characters;
// returns its length (0: no failure).
using ArchiveGetErrorMessageWFunction = int32_t (*)(void* handle, wchar_t* text, uint32_t size);
// The format name of the open archive into `text` of `size` characters;
// returns its length.
using ArchiveGetTypeWFunction = int32_t (*)(void* handle, wchar_t* text, uint32_t size);
using ArchiveCloseWFunction = int32_t (*)(void* handle);
// The expanded and the stored size of a member as the archive states them; -1 unknown.
using ArchiveGetExpSizeFunction = int64_t (*)(void* handle, const ArchiveMemberEntry* entry);
using ArchiveGetSizeFunction = int64_t (*)(void* handle, const ArchiveMemberEntry* entry);
// Counts the members of the open archive in a pass of its own (the walk of
// the handle is not disturbed); -1 when the archive cannot be read again.
using ArchiveGetFileCountFunction = int32_t (*)(void* handle);
// Sets *entry to the first (next) member; non-zero when there is one. A find
// first after members were read starts the walk again.
using ArchiveFindFirstFunction = int32_t (*)(void* handle, ArchiveMemberEntry** entry);
using ArchiveFindNextFunction = int32_t (*)(void* handle, ArchiveMemberEntry** entry);
// Extracts, in a pass of its own, every regular member whose last name
// component matches `filespec` ('*' and '?' wildcards) into `directory`,
// each to a new file named by that component. The number written, -1 on
// failure.
using ArchiveExtractByFilespecFunction = int32_t (*)(void* handle, const wchar_t* filespec,
                                                     const wchar_t* directory);
// Builds the list of supported formats into *list. 0, or 1 when refused.
using ArchiveInitSupportedListFunction = int32_t (*)(uint32_t reserved, SupportedFormatEntry** list);
using ArchiveDoneSupportedListFunction = int32_t (*)(uint32_t reserved, SupportedFormatEntry** list);
// Adds one format of the supported list to the use list *useList (created
// on the first call). 0, or 1 for an unknown format.
using ArchiveAddElementToUseListFunction = int32_t (*)(uint32_t reserved, const SupportedFormatEntry* format,
                                                       void** useList);
// Releases a use list and nulls it.
using ArchiveDoneUseListFunction = int32_t (*)(uint32_t reserved, void** useList);

// ---- Functions beyond the seventeen ----------------------------------------
// Looked up by name; a program that does not find them extracts every member
// into a file.

// ArchiveExtractFileW into `capacity` bytes at `buffer` instead of a file:
// *size receives the bytes written (also of a part, 101). kExtractNoRoom when
// the member is larger.
using ArchiveExtractToMemoryFunction = int32_t (*)(void* handle, const ArchiveMemberEntry* entry, void* buffer,
                                                   uint64_t capacity, uint64_t* size);
inline constexpr char kArchiveExtractToMemoryName[] = "ArchiveExtractToMemory";
// 0 when ArchiveOpenW surely refuses a file of exactly the `size` bytes at
// `data` with the formats of `useList`; 1 when it may open it.
using ArchiveMayOpenFunction = int32_t (*)(const void* data, uint64_t size, void* useList);
inline constexpr char kArchiveMayOpenName[] = "ArchiveMayOpen";

// ---- 32-bit layout ----------------------------------------------------------

static_assert(offsetof(SupportedFormatEntry, pNext) == 0);
static_assert(offsetof(ArchiveMemberEntry, szName) == 0);
static_assert(offsetof(ArchiveMemberEntry, dwAttributes) == kMemberNameBytes);
static_assert(sizeof(ArchiveOpenOptions) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SupportedFormatEntry, szExtensions) == 58);
#endif

}  // namespace qzpack
