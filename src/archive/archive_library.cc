#include "archive/archive_library.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <array>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/extension_list.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "output/catalogue.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/file_version.h"
#include "platform/library.h"
#include "platform/text_encoding.h"
#include "scan/selection.h"

namespace qz {

ArchiveApi* g_ArchiveApi = nullptr;
void* ArchiveUseList = nullptr;

namespace {

// Where each export lands in the table, in the table's order.
template <auto Member>
void Store(ArchiveApi* api, void* address) {
  api->*Member = reinterpret_cast<std::remove_reference_t<decltype(api->*Member)>>(address);
}

struct EntryPoint {
  const char* name;
  void (*store)(ArchiveApi*, void*);
};

const EntryPoint kEntryPoints[] = {
    {"ArchiveGetVersionInfo", Store<&ArchiveApi::ArchiveGetVersionInfo>},
    {"ArchiveGetModuleVersionInfo", Store<&ArchiveApi::ArchiveGetModuleVersionInfo>},
    {"ArchiveOpenW", Store<&ArchiveApi::ArchiveOpenW>},
    {"ArchiveExtractFileW", Store<&ArchiveApi::ArchiveExtractFileW>},
    {"ArchiveGetErrorMessageW", Store<&ArchiveApi::ArchiveGetErrorMessageW>},
    {"ArchiveGetTypeW", Store<&ArchiveApi::ArchiveGetTypeW>},
    {"ArchiveCloseW", Store<&ArchiveApi::ArchiveCloseW>},
    {"ArchiveGetExpSize", Store<&ArchiveApi::ArchiveGetExpSize>},
    {"ArchiveGetSize", Store<&ArchiveApi::ArchiveGetSize>},
    {"ArchiveGetFileCount", Store<&ArchiveApi::ArchiveGetFileCount>},
    {"ArchiveFindFirst", Store<&ArchiveApi::ArchiveFindFirst>},
    {"ArchiveFindNext", Store<&ArchiveApi::ArchiveFindNext>},
    {"ArchiveExtractByFilespec", Store<&ArchiveApi::ArchiveExtractByFilespec>},
    {"ArchiveInitSupportedList", Store<&ArchiveApi::ArchiveInitSupportedList>},
    {"ArchiveDoneSupportedList", Store<&ArchiveApi::ArchiveDoneSupportedList>},
    {"ArchiveAddElementToUseList", Store<&ArchiveApi::ArchiveAddElementToUseList>},
    {"ArchiveDoneUseList", Store<&ArchiveApi::ArchiveDoneUseList>},
};
static_assert(sizeof kEntryPoints / sizeof kEntryPoints[0] == 17);

void PrintFailedCall(const wchar_t* call, int error) {
  platform::WriteStdout(fmt::sprintf(L" %s() failed, err=%d\n", call, error));
}

// Adds the extensions of one format's text, token by token.
void AddFormatExtensions(const char* text) {
  const char* position = text;
  const char* end = text + std::strlen(text);
  while (position < end) {
    const char* cut = std::strchr(position, ';');
    const size_t length = cut != nullptr ? static_cast<size_t>(cut - position) : std::strlen(position);
    const std::optional<std::wstring> token = NextExtensionToken(position);
    if (!token) break;
    if (!token->empty() && !IsSelected(g_Settings.szTempDir, *token)) AddExtension(token->substr(1));
    position += length;
    if (*position == ';') ++position;
  }
}

}  // namespace

std::optional<std::wstring> NextExtensionToken(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const char* cut = std::strchr(text, ';');
  const size_t length = cut != nullptr ? static_cast<size_t>(cut - text) : std::strlen(text);
  return platform::DecodeName(std::string_view(text, length));
}

int OpenArchiveLibrary(const std::wstring& path, ArchiveApi** api) {
  *api = nullptr;
  auto* table = new (std::nothrow) ArchiveApi{};
  if (table == nullptr) return -1;
  if (int err = platform::LoadLibrary(path, &table->module)) {
    PrintFailedCall(L"LoadLibrary", err);
    delete table;
    return -1;
  }
  for (const EntryPoint& entry : kEntryPoints) {
    void* address = nullptr;
    if (int err = platform::GetProcAddress(table->module, entry.name, &address)) {
      PrintFailedCall(L"GetProcAddress", err);
      platform::FreeLibrary(table->module);
      delete table;
      return -1;
    }
    entry.store(table, address);
  }
  void* address = nullptr;
  if (platform::GetProcAddress(table->module, qzpack::kArchiveExtractToMemoryName, &address) == 0) {
    Store<&ArchiveApi::ArchiveExtractToMemory>(table, address);
  }
  if (platform::GetProcAddress(table->module, qzpack::kArchiveMayOpenName, &address) == 0) {
    Store<&ArchiveApi::ArchiveMayOpen>(table, address);
  }
  *api = table;
  return 0;
}

void CloseArchiveLibrary(ArchiveApi** api) {
  if (api == nullptr || *api == nullptr) return;
  platform::FreeLibrary((*api)->module);
  **api = ArchiveApi{};
  delete *api;
  *api = nullptr;
}

int RegisterArchiveFormats(ArchiveApi* api, void** useList) {
  if (api == nullptr || useList == nullptr) return 1;
  qzpack::SupportedFormatEntry* list = nullptr;
  if (api->ArchiveInitSupportedList(0, &list) != 0) return 1;
  for (const qzpack::SupportedFormatEntry* format = list; format != nullptr; format = format->pNext) {
    api->ArchiveAddElementToUseList(0, format, useList);
    AddFormatExtensions(format->szExtensions);
  }
  api->ArchiveDoneSupportedList(0, &list);
  return 0;
}

uint32_t PackLibraryVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
  return static_cast<uint32_t>(major) << 24 | static_cast<uint32_t>(minor) << 16 |
         static_cast<uint32_t>(release) << 8 | build;
}

bool LoadArchiveLibrary() {
  // The path grows with the home directory: a long one never leaves the
  // run without the archive scanning it asked for.
  const std::wstring path = g_Settings.szHomeDir + kArchiveLibraryName;
  if (OpenArchiveLibrary(path, &g_ArchiveApi) != 0) {
    g_Run.ExitCode = kExitLibraryLoad;
    WriteLineF(MsgText(MSG_LOAD_FAILED), static_cast<int>(kExitLibraryLoad), kArchiveLibraryName);
    return false;
  }
  g_Run.fArchiveLibLoaded = true;
  RegisterArchiveFormats(g_ArchiveApi, &ArchiveUseList);
  std::array<uint16_t, 4> parts{};
  platform::GetFileVersion(path, &parts);
  const uint32_t v = PackLibraryVersion(parts[0], parts[1], parts[2], parts[3]);
  WriteLineF(L"QZPack-Version: %d.%d.%d.%d", static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
             static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF));
  return true;
}

void UnloadArchiveLibrary() {
  if (g_Run.fArchiveLibLoaded) CloseArchiveLibrary(&g_ArchiveApi);
}

}  // namespace qz
