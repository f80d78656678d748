// The engine library, loaded once for the life of the daemon, and the
// definition sets it scans with. A set is the engine's working memory
// initialised with one set of definition files; a reload makes a new set
// beside the one serving and swaps it in, and a request keeps the set it
// started with until it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_actions.h"
#include "qze/engine_records.h"

namespace qz::service {

class EngineLibrary {
 public:
  // Loads QZEWIN32.DLL from `directory` (ending in '/'). 0, or the loader's
  // error number with *error saying which call failed.
  int Load(const std::wstring& directory, std::string* error);
  ~EngineLibrary();
  qze::QzeProcFunction proc() const { return proc_; }
  const std::wstring& path() const { return path_; }

 private:
  void* module_ = nullptr;
  qze::QzeProcFunction proc_ = nullptr;
  std::wstring path_;
};

// One initialised set. Scans may run on it from any number of threads.
class DefinitionSet {
 public:
  DefinitionSet(const EngineLibrary& engine, std::unique_ptr<uint8_t[]> context, const qze::VdfInfo& info,
                std::vector<platform::FileIdentity> files);
  ~DefinitionSet();  // the engine's shutdown of this set
  DefinitionSet(const DefinitionSet&) = delete;
  DefinitionSet& operator=(const DefinitionSet&) = delete;

  uint16_t Call(uint32_t command, void* record) const;
  const qze::VdfInfo& info() const { return info_; }
  // The definition files as they were when the set was loaded.
  const std::vector<platform::FileIdentity>& files() const { return files_; }

 private:
  const EngineLibrary& engine_;
  std::unique_ptr<uint8_t[]> context_;
  qze::VdfInfo info_;
  std::vector<platform::FileIdentity> files_;
};

// The definition files of `directory` (ending in '/'): the split set
// norquel0.vdf to norquel3.vdf when its first file is there, else
// norquel.vdf.
std::vector<std::wstring> DefinitionFiles(const std::wstring& directory);

// The definition files of `directory` as they are now; a file that is not
// there has an identity of zeros.
std::vector<platform::FileIdentity> IdentifyDefinitionFiles(const std::wstring& directory);
// Whether two lists name the same files with the same size and time.
bool SameFiles(const std::vector<platform::FileIdentity>& a, const std::vector<platform::FileIdentity>& b);

// Loads a new set; null with *error set when the engine refuses it.
std::shared_ptr<const DefinitionSet> LoadDefinitionSet(const EngineLibrary& engine, const std::wstring& directory,
                                                       std::string* error);

// The set that new requests take. Swapping never waits for requests in
// flight: they hold their set until they end.
class CurrentDefinitions {
 public:
  std::shared_ptr<const DefinitionSet> Get() const;
  void Set(std::shared_ptr<const DefinitionSet> set);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const DefinitionSet> set_;
};

// "7.6.0.59/<definition version>/<creation date>", the VERSION reply's body.
std::string VersionText(const qze::VdfInfo& info);

}  // namespace qz::service
