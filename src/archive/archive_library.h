// The program's side of the archive library QZPACK32.DLL: loading it with
// all seventeen entry points, handing every supported format over for use,
// adding the formats' extensions to the extension list, the version line,
// and unloading.
#pragma once

#include <optional>
#include <string>

#include "qzpack/archive_records.h"

namespace qz {

// The library's entry points, resolved at load time; members in the order
// and under the names of the library's exports.
struct ArchiveApi {
  void* module;
  qzpack::ArchiveGetVersionInfoFunction ArchiveGetVersionInfo;
  qzpack::ArchiveGetModuleVersionInfoFunction ArchiveGetModuleVersionInfo;
  qzpack::ArchiveOpenWFunction ArchiveOpenW;
  qzpack::ArchiveExtractFileWFunction ArchiveExtractFileW;
  qzpack::ArchiveGetErrorMessageWFunction ArchiveGetErrorMessageW;
  qzpack::ArchiveGetTypeWFunction ArchiveGetTypeW;
  qzpack::ArchiveCloseWFunction ArchiveCloseW;
  qzpack::ArchiveGetExpSizeFunction ArchiveGetExpSize;
  qzpack::ArchiveGetSizeFunction ArchiveGetSize;
  qzpack::ArchiveGetFileCountFunction ArchiveGetFileCount;
  qzpack::ArchiveFindFirstFunction ArchiveFindFirst;
  qzpack::ArchiveFindNextFunction ArchiveFindNext;
  qzpack::ArchiveExtractByFilespecFunction ArchiveExtractByFilespec;
  qzpack::ArchiveInitSupportedListFunction ArchiveInitSupportedList;
  qzpack::ArchiveDoneSupportedListFunction ArchiveDoneSupportedList;
  qzpack::ArchiveAddElementToUseListFunction ArchiveAddElementToUseList;
  qzpack::ArchiveDoneUseListFunction ArchiveDoneUseList;
  // Beyond the seventeen, null when the library lacks them: then every
  // member is extracted into a file.
  qzpack::ArchiveExtractToMemoryFunction ArchiveExtractToMemory;
  qzpack::ArchiveMayOpenFunction ArchiveMayOpen;
};

// The run's table (null while no library is loaded) and use list. The use
// list is built once and belongs to the library.
extern ArchiveApi* g_ArchiveApi;
extern void* ArchiveUseList;

inline constexpr wchar_t kArchiveLibraryName[] = L"QZPACK32.DLL";

// Loads the library file and resolves all seventeen entry points. 0 with
// *api set, or -1 after printing the failed call and its error number (the
// table is released and the library unloaded).
int OpenArchiveLibrary(const std::wstring& path, ArchiveApi** api);
// Unloads and releases the table and nulls *api; nothing when *api is null.
void CloseArchiveLibrary(ArchiveApi** api);
// Adds every supported format to the use list and its extensions to the
// extension list. 0 when the supported list was read, 1 when an argument is
// null or the library refused the list.
int RegisterArchiveFormats(ArchiveApi* api, void** useList);
// The next token of an extension text ("…;.zip;.jar"): the text before the
// first ';', or the whole text without one. nullopt for a null or empty text.
std::optional<std::wstring> NextExtensionToken(const char* text);

// With -z: loads the library from the home directory, registers its formats
// and writes its version line. False when loading failed: the exit code is
// then 210 and the run goes to shutdown. A home directory too long for the
// library's name leaves archive scanning off without a word.
bool LoadArchiveLibrary();
// Unloads the library when it was loaded.
void UnloadArchiveLibrary();

// The version line's number: four 16-bit parts packed one per byte, most
// significant first (a part above 255 overlaps its neighbour).
uint32_t PackLibraryVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build);

}  // namespace qz
