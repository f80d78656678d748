#include <cstring>
#include <memory>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "engine/engine.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/fatal_exit.h"
#include "output/json_report.h"
#include "output/writer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/process.h"

namespace qz {
namespace {

constexpr wchar_t kEngineFileName[] = L"QZEWIN32.DLL";
constexpr size_t kVdfDateChars = 18;  // 19 with the terminator

struct LoadedEngine {
  void* library = nullptr;
  qze::QzeProcFunction proc = nullptr;
  std::unique_ptr<uint8_t[]> context;
  qze::VdfInfo vdf{};
};

LoadedEngine g_Engine;
qze::QzeProcFunction g_EngineProcForTest = nullptr;

std::wstring ProgramDirectory() {
  const std::wstring& path = g_Run.szProgramPath;
  const size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

[[noreturn]] void LibraryFailed(const wchar_t* call, int error) {
  platform::WriteStdout(fmt::sprintf(L" %s() failed, err=%d\n", call, error));
  WriteLineF(MsgText(MSG_LOAD_FAILED), kExitLibraryLoad, kEngineFileName);
  CloseJsonReport(kExitLibraryLoad);
  platform::ExitProcess(kExitLibraryLoad);
}

void LoadLibraryOrExit() {
  // The library always comes from the program's own directory, never from -x.
  if (int err = platform::LoadLibrary(ProgramDirectory() + kEngineFileName, &g_Engine.library)) {
    LibraryFailed(L"LoadLibrary", err);
  }
  void* proc = nullptr;
  if (int err = platform::GetProcAddress(g_Engine.library, qze::kQzeProcName, &proc)) {
    platform::FreeLibrary(g_Engine.library);
    g_Engine.library = nullptr;
    LibraryFailed(L"GetProcAddress", err);
  }
  g_Engine.proc = reinterpret_cast<qze::QzeProcFunction>(proc);
}

// The directory of the definition files: $VDF (an empty value counts as
// unset), else the home directory.
std::wstring DefinitionDirectory() {
  auto dir = platform::GetEnv("VDF");
  if (!dir || dir->empty()) return g_Settings.szHomeDir;
  if (dir->back() != L'/') dir->push_back(L'/');
  return *dir;
}

// The split set of four when its first file exists, else the single file;
// a missing file of the chosen set ends the run.
std::vector<std::wstring> ChooseDefinitionSet() {
  const std::wstring dir = DefinitionDirectory();
  std::vector<std::wstring> set;
  if (platform::PathExists(dir + L"norquel0.vdf")) {
    for (int i = 0; i < 4; ++i) set.push_back(dir + L"norquel" + std::to_wstring(i) + L".vdf");
  } else {
    set.push_back(dir + L"norquel.vdf");
  }
  for (const auto& path : set) {
    if (!platform::PathExists(path)) {
      WritePathLineF(MsgText(MSG_VDF_NOT_FOUND), DisplayName(path));
      // A missing file of the set ends the run as an unreadable one.
      FatalExit(kFatalDefinitionsCannotRead);
    }
  }
  return set;
}

}  // namespace

void LoadEngine() {
  LoadLibraryOrExit();
  const uint16_t contextSize = g_Engine.proc(nullptr, nullptr, qze::CmdContextSize);
  g_Engine.context.reset(new (std::nothrow) uint8_t[contextSize == 0 ? 1 : contextSize]());
  if (!g_Engine.context) FatalExit(kFatalOutOfMemory);

  // The engine is told its own file under the name it really has.
  const std::wstring enginePath = ProgramDirectory() + kEngineFileName;
  const std::vector<std::wstring> set = ChooseDefinitionSet();
  std::vector<const wchar_t*> paths;
  for (const auto& path : set) paths.push_back(path.c_str());
  paths.push_back(nullptr);

  qze::EngineInitRequest init;
  std::memset(&init, 0, sizeof init);
  init.wVersion = qze::kEngineInitVersion;
  init.pszEnginePath = enginePath.c_str();
  init.ppszVdfFiles = paths.data();
  init.pfnCallback = &EngineCallback;
  if (const uint16_t result = CallEngine(qze::CmdInit, &init)) FatalExit(result);
  std::memcpy(&g_Engine.vdf, &init.dwVdfVersion, sizeof g_Engine.vdf);
  if (g_Settings.nEngineDebug != 0) {
    CallEngine(qze::CmdSetDebugBits, reinterpret_cast<void*>(static_cast<uintptr_t>(g_Settings.nEngineDebug)));
  }
}

void SetEngineProcForTest(qze::QzeProcFunction proc) { g_EngineProcForTest = proc; }

bool IsEngineLoaded() { return g_Engine.context != nullptr; }

uint16_t CallEngine(uint32_t command, void* record) {
  if (g_EngineProcForTest) return g_EngineProcForTest(g_Engine.context.get(), record, command);
  return g_Engine.proc(g_Engine.context.get(), record, command);
}

uint16_t ScanNamed(qze::NamedOpenFileRequest* named, std::span<const uint8_t> containers) {
  named->pbDetection = nullptr;
  if (!containers.empty()) {
    qze::ContainedOpenFileRequest contained;
    std::memset(&contained, 0, sizeof contained);
    contained.named = *named;
    contained.pbContainers = containers.data();
    contained.dwContainers = static_cast<uint32_t>(containers.size());
    const uint16_t result = CallEngine(qze::CmdScanOpenFileContained, &contained);
    *named = contained.named;  // the answer, and whatever the callback put into the request
    if (result != qze::kResultNotSupported) return result;
  }
  const uint16_t result = CallEngine(qze::CmdScanOpenFileNamed, named);
  if (result != qze::kResultNotSupported) return result;
  return named->opened.hFile >= 0 ? CallEngine(qze::CmdScanOpenFile, &named->opened)
                                  : CallEngine(qze::CmdScanFile, &named->opened.request);
}

void ShutdownEngine() {
  if (!IsEngineLoaded()) return;
  CallEngine(qze::CmdShutdown, nullptr);
  g_Engine.context.reset();
}

std::wstring VdfVersionText(const qze::VdfInfo& info) {
  std::tm date{};
  date.tm_year = info.wVdfYear - 1900;
  date.tm_mon = info.bVdfMonth - 1;
  date.tm_mday = info.bVdfDay;
  const std::wstring dateText = platform::FormatTime(date, MsgText(MSG_FMT_DATE), kVdfDateChars);
  const uint32_t v = info.dwVdfVersion;
  return fmt::sprintf(std::wstring_view(MsgText(MSG_VDF_VERSION)), (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF,
                      (v >> 24) & 0xFF, info.dwFup, dateText);
}

const qze::VdfInfo& LoadedVdfInfo() { return g_Engine.vdf; }

void FormatVdfVersionLine() {
  std::wstring line = VdfVersionText(g_Engine.vdf);
  if (line.size() > 79) line.resize(79);  // the line is formatted into 80 characters
  WriteLine(line);
}

std::vector<EngineExtension> EngineDefaultExtensions() {
  qze::ExtensionList list{};
  std::vector<EngineExtension> out;
  if (CallEngine(qze::CmdListExtensions, &list) != 0 || list.wCount == 0 || list.pEntries == nullptr) return out;
  const uint8_t* p = list.pEntries;
  for (uint16_t i = 0; i < list.wCount; ++i) {
    const uint8_t length = *p++;
    out.push_back({std::string(reinterpret_cast<const char*>(p), length)});
    p += length;
  }
  return out;
}

std::vector<std::string> EngineVirusNames() {
  qze::VirusNameList list{};
  std::vector<std::string> out;
  if (CallEngine(qze::CmdListVirusNames, &list) != 0 || list.ppNames == nullptr) return out;
  for (uint32_t i = 0; i < list.dwCount; ++i) {
    const uint8_t* name = list.ppNames[i];
    out.emplace_back(reinterpret_cast<const char*>(name + 1), name[0]);
  }
  return out;
}

}  // namespace qz
