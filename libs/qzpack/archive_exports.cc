// The seventeen exported functions and the two beyond them: argument checks and the translation
// between the boundary's records and the open handles.
#include <archive.h>
#include <fmt/format.h>
#include <mspack.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <type_traits>

#include "handle/archive_handle.h"
#include "handle/filespec_match.h"
#include "platform/file_version.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"

QZ_VERSION_NOTE(QZPACK_VERSION_MAJOR, QZPACK_VERSION_MINOR, QZPACK_VERSION_RELEASE, QZPACK_VERSION_BUILD);

namespace qzpack {
namespace {

// The supported lists handed out and not yet given back.
std::set<SupportedFormatEntry*>& SupportedLists() {
  static std::set<SupportedFormatEntry*> lists;
  return lists;
}

int32_t CopyText(std::wstring_view text, wchar_t* out, uint32_t size) {
  if (out == nullptr || size == 0) return 0;
  const size_t length = std::min<size_t>(text.size(), size - 1);
  std::wmemcpy(out, text.data(), length);
  out[length] = L'\0';
  return static_cast<int32_t>(length);
}

// A member's last name component as the name of an output file.
std::wstring LastNameComponent(const char* name) {
  std::wstring wide = qz::platform::DecodeName(name);
  const size_t slash = wide.find_last_of(L"/\\");
  return slash == std::wstring::npos ? wide : wide.substr(slash + 1);
}

}  // namespace
}  // namespace qzpack

using namespace qzpack;

#define QZPACK_EXPORT extern "C" __attribute__((visibility("default")))

QZPACK_EXPORT int32_t ArchiveGetVersionInfo(uint16_t* parts) {
  if (parts == nullptr) return 1;
  const uint16_t version[4] = {QZPACK_VERSION_MAJOR, QZPACK_VERSION_MINOR, QZPACK_VERSION_RELEASE,
                               QZPACK_VERSION_BUILD};
  std::memcpy(parts, version, sizeof version);
  return 0;
}

QZPACK_EXPORT int32_t ArchiveGetModuleVersionInfo(uint32_t index, char* text, uint32_t size) {
  std::string version;
  if (index == 0) version = archive_version_string();
  if (index == 1) version = fmt::format("libmspack (interface {})", mspack_version(MSPACK_VER_LIBRARY));
  if (version.empty()) return 1;
  if (text != nullptr && size > 0) {
    const size_t length = std::min<size_t>(version.size(), size - 1);
    std::memcpy(text, version.data(), length);
    text[length] = '\0';
  }
  return 0;
}

QZPACK_EXPORT void* ArchiveOpenW(uint32_t, const wchar_t* path, void* useList, uint32_t* format, uint32_t* members,
                                 const ArchiveOpenOptions* options) {
  if (path == nullptr) return nullptr;
  const uint32_t buffer = options != nullptr ? options->dwWriteBuffer : kDefaultWriteBuffer;
  ArchiveHandle* handle = OpenArchive(path, UseListFormats(useList), buffer);
  if (handle == nullptr) return nullptr;
  if (format != nullptr) *format = handle->format;
  if (members != nullptr) *members = 0;
  return handle;
}

QZPACK_EXPORT int32_t ArchiveExtractFileW(void* handle, const ArchiveMemberEntry* entry, const wchar_t* directory,
                                          const wchar_t* name) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr || directory == nullptr || name == nullptr) return kExtractBadArgument;
  if (entry != &h->entry) return kExtractNotCurrent;
  return ExtractCurrent(h, directory, name);
}

QZPACK_EXPORT int32_t ArchiveExtractToMemory(void* handle, const ArchiveMemberEntry* entry, void* buffer,
                                             uint64_t capacity, uint64_t* size) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr || size == nullptr || (buffer == nullptr && capacity != 0)) return kExtractBadArgument;
  *size = 0;
  if (entry != &h->entry) return kExtractNotCurrent;
  return ExtractCurrentToMemory(h, static_cast<uint8_t*>(buffer), capacity, size);
}

QZPACK_EXPORT int32_t ArchiveMayOpen(const void* data, uint64_t size, void* useList) {
  if ((data == nullptr && size != 0) || size > SIZE_MAX) return 1;
  const std::string_view bytes(static_cast<const char*>(data), data == nullptr ? 0 : static_cast<size_t>(size));
  return MayOpen(bytes, UseListFormats(useList)) ? 1 : 0;
}

QZPACK_EXPORT int32_t ArchiveGetErrorMessageW(void* handle, wchar_t* text, uint32_t size) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr) return 0;
  return CopyText(qz::platform::DecodeName(h->lastError), text, size);
}

QZPACK_EXPORT int32_t ArchiveGetTypeW(void* handle, wchar_t* text, uint32_t size) {
  ArchiveHandle* h = AsHandle(handle);
  const FormatRow* row = h != nullptr ? FindFormat(h->format) : nullptr;
  if (row == nullptr) return 0;
  return CopyText(qz::platform::DecodeName(row->name), text, size);
}

QZPACK_EXPORT int32_t ArchiveCloseW(void* handle) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr) return 1;
  CloseArchive(h);
  return 0;
}

QZPACK_EXPORT int64_t ArchiveGetExpSize(void*, const ArchiveMemberEntry* entry) {
  return entry != nullptr ? entry->qwSize : -1;
}

QZPACK_EXPORT int64_t ArchiveGetSize(void*, const ArchiveMemberEntry* entry) {
  return entry != nullptr ? entry->qwPackedSize : -1;
}

QZPACK_EXPORT int32_t ArchiveGetFileCount(void* handle) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr) return -1;
  ArchiveHandle* pass = OpenArchive(h->path, h->formats, h->writeBuffer);
  if (pass == nullptr) return -1;
  int32_t count = 0;
  while (FindMember(pass, count == 0)) ++count;
  CloseArchive(pass);
  return count;
}

QZPACK_EXPORT int32_t ArchiveFindFirst(void* handle, ArchiveMemberEntry** entry) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr || entry == nullptr) return 0;
  if (!FindMember(h, true)) return 0;
  *entry = &h->entry;
  return 1;
}

QZPACK_EXPORT int32_t ArchiveFindNext(void* handle, ArchiveMemberEntry** entry) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr || entry == nullptr) return 0;
  if (!FindMember(h, false)) return 0;
  *entry = &h->entry;
  return 1;
}

QZPACK_EXPORT int32_t ArchiveExtractByFilespec(void* handle, const wchar_t* filespec, const wchar_t* directory) {
  ArchiveHandle* h = AsHandle(handle);
  if (h == nullptr || filespec == nullptr || directory == nullptr) return -1;
  ArchiveHandle* pass = OpenArchive(h->path, h->formats, h->writeBuffer);
  if (pass == nullptr) return -1;
  int32_t written = 0;
  for (bool more = FindMember(pass, true); more; more = FindMember(pass, false)) {
    if (pass->entry.dwAttributes & kMemberNotFile) continue;
    const std::wstring name = LastNameComponent(pass->entry.szName);
    if (!MatchesFilespec(filespec, name)) continue;
    const int32_t rc = ExtractCurrent(pass, directory, name);
    if (rc == kExtractOk || rc == kExtractSizeUnknown) ++written;
    // Only whole members are extracted here.
    if (rc == kExtractPartial) qz::platform::RemoveFile(std::wstring(directory) + L"/" + name);
  }
  CloseArchive(pass);
  return written;
}

QZPACK_EXPORT int32_t ArchiveInitSupportedList(uint32_t, SupportedFormatEntry** list) {
  if (list == nullptr) return 1;
  auto* entries = new (std::nothrow) SupportedFormatEntry[kFormatRowCount]();
  if (entries == nullptr) return 1;
  for (uint32_t i = 0; i < kFormatRowCount; ++i) {
    SupportedFormatEntry& e = entries[i];
    const FormatRow& row = kFormatRows[i];
    e.pNext = i + 1 < kFormatRowCount ? &entries[i + 1] : nullptr;
    e.dwFormatId = row.id;
    e.dwFlags = row.flags;
    std::strncpy(e.szName, row.name, sizeof e.szName - 1);
    std::strncpy(e.szExtensions, row.extensions, sizeof e.szExtensions - 1);
  }
  SupportedLists().insert(entries);
  *list = entries;
  return 0;
}

QZPACK_EXPORT int32_t ArchiveDoneSupportedList(uint32_t, SupportedFormatEntry** list) {
  if (list == nullptr) return 1;
  if (SupportedLists().erase(*list) == 1) delete[] * list;
  *list = nullptr;
  return 0;
}

QZPACK_EXPORT int32_t ArchiveAddElementToUseList(uint32_t, const SupportedFormatEntry* format, void** useList) {
  if (format == nullptr) return 1;
  return AddToUseList(useList, static_cast<FormatId>(format->dwFormatId)) ? 0 : 1;
}

QZPACK_EXPORT int32_t ArchiveDoneUseList(uint32_t, void** useList) {
  if (useList == nullptr) return 1;
  FreeUseList(useList);
  return 0;
}

// Each export has the type the boundary names for it.
static_assert(std::is_same_v<decltype(&ArchiveGetVersionInfo), ArchiveGetVersionInfoFunction>);
static_assert(std::is_same_v<decltype(&ArchiveGetModuleVersionInfo), ArchiveGetModuleVersionInfoFunction>);
static_assert(std::is_same_v<decltype(&ArchiveOpenW), ArchiveOpenWFunction>);
static_assert(std::is_same_v<decltype(&ArchiveExtractFileW), ArchiveExtractFileWFunction>);
static_assert(std::is_same_v<decltype(&ArchiveExtractToMemory), ArchiveExtractToMemoryFunction>);
static_assert(std::is_same_v<decltype(&ArchiveMayOpen), ArchiveMayOpenFunction>);
static_assert(std::is_same_v<decltype(&ArchiveGetErrorMessageW), ArchiveGetErrorMessageWFunction>);
static_assert(std::is_same_v<decltype(&ArchiveGetTypeW), ArchiveGetTypeWFunction>);
static_assert(std::is_same_v<decltype(&ArchiveCloseW), ArchiveCloseWFunction>);
static_assert(std::is_same_v<decltype(&ArchiveGetExpSize), ArchiveGetExpSizeFunction>);
static_assert(std::is_same_v<decltype(&ArchiveGetSize), ArchiveGetSizeFunction>);
static_assert(std::is_same_v<decltype(&ArchiveGetFileCount), ArchiveGetFileCountFunction>);
static_assert(std::is_same_v<decltype(&ArchiveFindFirst), ArchiveFindFirstFunction>);
static_assert(std::is_same_v<decltype(&ArchiveFindNext), ArchiveFindNextFunction>);
static_assert(std::is_same_v<decltype(&ArchiveExtractByFilespec), ArchiveExtractByFilespecFunction>);
static_assert(std::is_same_v<decltype(&ArchiveInitSupportedList), ArchiveInitSupportedListFunction>);
static_assert(std::is_same_v<decltype(&ArchiveDoneSupportedList), ArchiveDoneSupportedListFunction>);
static_assert(std::is_same_v<decltype(&ArchiveAddElementToUseList), ArchiveAddElementToUseListFunction>);
static_assert(std::is_same_v<decltype(&ArchiveDoneUseList), ArchiveDoneUseListFunction>);
