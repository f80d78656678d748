/*
 * Loads the scan engine and its definition files, and lets a new set replace the serving one while
 * requests run. LoadDefinitionSet finds the files, notes their identities, has the engine
 * initialise a context and wraps it all in a DefinitionSet, whose destructor shuts the context
 * down. CurrentDefinitions hands out shared pointers, so a replaced set lives until its last
 * request lets go. The identities kept with a set can be compared with a fresh look at the
 * directory to see whether the files have changed. The engine module must outlast every set, as
 * shutting one down calls into it.
 */
#include "definitions.h"

#include <cstring>
#include <cwchar>

#include "logging.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/text_encoding.h"
#include "temp_files.h"

namespace qz::service {
namespace {

constexpr wchar_t kEngineFileName[] = L"QZEWIN32.DLL";
constexpr char kProductVersion[] = "7.6.0.59";

// The engine's callback, for every set: temporary names in the daemon's
// directory, and its texts into the verbose log.
int DaemonEngineCallback(uint32_t type, qze::EngineRequest* request, void* data) {
  switch (type) {
    // The buffer passes to the engine, which returns it through CbFreeTempName. Both ends stay in
    // this function so that new[] and delete[] come from the same runtime.
    case qze::CbTempName: {
      if (request == nullptr) return qze::kCallbackFailed;
      const std::wstring name = TempDirectory() + NewTempName();
      auto* buffer = new (std::nothrow) wchar_t[name.size() + 1];
      if (buffer == nullptr) return qze::kCallbackFailed;
      std::wmemcpy(buffer, name.c_str(), name.size() + 1);
      request->pszTempName = buffer;
      return qze::kCallbackOk;
    }
    case qze::CbFreeTempName:
      if (request == nullptr) return qze::kCallbackFailed;
      delete[] request->pszTempName;
      // Cleared so that a second free request for the same record deletes a null pointer, which
      // does nothing.
      request->pszTempName = nullptr;
      return qze::kCallbackOk;
    // This text is narrow and that of CbPrintMessage is wide, hence the different casts of `data`.
    case qze::CbPrintText:
      if (data != nullptr) LogVerbose(static_cast<const char*>(data));
      return qze::kCallbackOk;
    case qze::CbPrintMessage:
      if (data != nullptr) LogVerbose(platform::EncodeName(static_cast<const wchar_t*>(data)));
      return qze::kCallbackOk;
    default: return qze::kCallbackFailed;
  }
}

const char* InitFailureText(uint16_t status) {
  switch (status) {
    case qze::kInitCannotOpen: return "cannot open the definition files";
    case qze::kInitCannotRead: return "cannot read the definition files";
    case qze::kInitDestroyed: return "the definition files are damaged";
    case qze::kInitWrongVersion: return "the definition files have the wrong version";
    case qze::kInitOutOfMemory: return "not enough memory for the definitions";
    default: return "the engine refused the definitions";
  }
}

}  // namespace

// Keeps the full path as well, because LoadDefinitionSet passes it to the engine at init. When the
// entry point is missing, the module stays loaded until the destructor frees it.
int EngineLibrary::Load(const std::wstring& directory, std::string* error) {
  path_ = directory + kEngineFileName;
  if (int err = platform::LoadLibrary(path_, &module_)) {
    *error = "cannot load " + platform::EncodeName(path_) + ", err=" + std::to_string(err);
    return err;
  }
  void* proc = nullptr;
  if (int err = platform::GetProcAddress(module_, qze::kQzeProcName, &proc)) {
    *error = platform::EncodeName(path_) + " has no entry point QzeProc, err=" + std::to_string(err);
    return err;
  }
  proc_ = reinterpret_cast<qze::QzeProcFunction>(proc);
  return 0;
}

EngineLibrary::~EngineLibrary() {
  if (module_ != nullptr) platform::FreeLibrary(module_);
}

DefinitionSet::DefinitionSet(const EngineLibrary& engine, std::unique_ptr<uint8_t[]> context,
                             const qze::VdfInfo& info, std::vector<platform::FileIdentity> files)
    : engine_(engine), context_(std::move(context)), info_(info), files_(std::move(files)) {}

// The shutdown needs the context's memory, which is freed only after this body has run.
DefinitionSet::~DefinitionSet() { engine_.proc()(context_.get(), nullptr, qze::CmdShutdown); }

uint16_t DefinitionSet::Call(uint32_t command, void* record) const {
  // The engine reads the context of a scan and never writes it after
  // CmdInit (engine_records.h), so scans share it from any thread.
  return engine_.proc()(context_.get(), record, command);
}

// The presence of norquel0.vdf alone decides between the set of four, norquel0 to norquel3, and
// the single norquel.vdf. The result is never empty and its files need not exist;
// LoadDefinitionSet reports one that is missing.
std::vector<std::wstring> DefinitionFiles(const std::wstring& directory) {
  if (!platform::PathExists(directory + L"norquel0.vdf")) return {directory + L"norquel.vdf"};
  std::vector<std::wstring> set;
  for (int i = 0; i < 4; ++i) set.push_back(directory + L"norquel" + std::to_wstring(i) + L".vdf");
  return set;
}

// A file that cannot be identified gets an empty identity instead of being left out, so that
// positions still match when SameFiles compares two lists.
std::vector<platform::FileIdentity> IdentifyDefinitionFiles(const std::wstring& directory) {
  std::vector<platform::FileIdentity> identities;
  for (const std::wstring& file : DefinitionFiles(directory)) {
    platform::FileIdentity identity;
    if (platform::IdentifyPath(file, &identity) != 0) identity = {};
    identities.push_back(identity);
  }
  return identities;
}

bool SameFiles(const std::vector<platform::FileIdentity>& a, const std::vector<platform::FileIdentity>& b) {
  // Also catches a change between the single file and the set of four, and keeps b[i] within
  // bounds.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].Unchanged(b[i])) return false;
  }
  return true;
}

std::shared_ptr<const DefinitionSet> LoadDefinitionSet(const EngineLibrary& engine, const std::wstring& directory,
                                                       std::string* error) {
  const std::vector<std::wstring> files = DefinitionFiles(directory);
  // Identities are taken before the engine reads the files. If a file is replaced during the load,
  // the stored identity is the older one and a later comparison shows the change; taken
  // afterwards, it could hide it.
  std::vector<platform::FileIdentity> identities;
  for (const std::wstring& file : files) {
    platform::FileIdentity identity;
    if (platform::IdentifyPath(file, &identity) != 0) {
      *error = "definition file " + platform::EncodeName(file) + " not found";
      return nullptr;
    }
    identities.push_back(identity);
  }
  // Asked without a context, since the answer is needed to allocate one.
  const uint16_t contextSize = engine.proc()(nullptr, nullptr, qze::CmdContextSize);
  // The trailing () zeroes the buffer, so the engine starts from a cleared context. With nothrow,
  // a lack of memory gives null and becomes an error text below.
  std::unique_ptr<uint8_t[]> context(new (std::nothrow) uint8_t[contextSize == 0 ? 1 : contextSize]());
  if (!context) {
    *error = "not enough memory for the engine";
    return nullptr;
  }
  // Holds bare pointers into `files`, closed by a null entry, so `files` must not change before
  // CmdInit returns.
  std::vector<const wchar_t*> paths;
  for (const auto& path : files) paths.push_back(path.c_str());
  paths.push_back(nullptr);
  qze::EngineInitRequest init;
  std::memset(&init, 0, sizeof init);
  init.wVersion = qze::kEngineInitVersion;
  init.pszEnginePath = engine.path().c_str();
  init.ppszVdfFiles = paths.data();
  init.pfnCallback = &DaemonEngineCallback;
  // Any status but 0 is a refusal. No DefinitionSet exists yet whose destructor would shut the
  // context down, so this branch does it itself.
  if (const uint16_t status = engine.proc()(context.get(), &init, qze::CmdInit)) {
    // A refused init leaves nothing to shut down but the context's state.
    engine.proc()(context.get(), nullptr, qze::CmdShutdown);
    *error = std::string(InitFailureText(status)) + " in " + platform::EncodeName(directory) + " (status " +
             std::to_string(status) + ")";
    return nullptr;
  }
  qze::VdfInfo info;
  // Copies several fields at once, starting at dwVdfVersion. This relies on the init record laying
  // them out from there exactly as VdfInfo does, so the two records must change together.
  std::memcpy(&info, &init.dwVdfVersion, sizeof info);
  return std::make_shared<const DefinitionSet>(engine, std::move(context), info, std::move(identities));
}

// The copy made under the lock adds a holder, so a Set that follows cannot destroy the set this
// caller is using.
std::shared_ptr<const DefinitionSet> CurrentDefinitions::Get() const {
  std::lock_guard<std::mutex> hold(lock_);
  return set_;
}

void CurrentDefinitions::Set(std::shared_ptr<const DefinitionSet> set) {
  std::shared_ptr<const DefinitionSet> old;
  {
    std::lock_guard<std::mutex> hold(lock_);
    old = std::move(set_);
    set_ = std::move(set);
  }
  // `old` is released here, outside the lock: when it was the last holder,
  // the engine's shutdown of that set must not hold up new requests.
}

std::string VersionText(const qze::VdfInfo& info) {
  // The four parts as the engine packs them: the build number in the top
  // byte, then major, minor and release.
  const uint32_t v = info.dwVdfVersion;
  char text[64];
  std::snprintf(text, sizeof text, "%s/%u.%u.%u.%u/%04u-%02u-%02u", kProductVersion, (v >> 16) & 0xFF,
                (v >> 8) & 0xFF, v & 0xFF, (v >> 24) & 0xFF, info.wVdfYear, info.bVdfMonth, info.bVdfDay);
  return text;
}

}  // namespace qz::service
