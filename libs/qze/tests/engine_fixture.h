// The built engine library loaded as the program loads it, and definition
// sets compiled for a test with the definition compiler.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile.h"
#include "fixtures/scratch_dir.h"
#include "platform/library.h"
#include "qze/engine_records.h"

namespace qz::test {

// Bytes from hexadecimal text ("4d5a" gives "MZ").
inline std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Writes the three sources beside `output` and compiles them; returns the
// compiler's messages (empty on success).
inline std::vector<std::string> CompileSet(const ScratchDir& dir, const std::string& metadata,
                                           const std::string& hashes, const std::string& bodies,
                                           const std::string& output, bool split = false) {
  using qze::compiler::SourceKind;
  WriteBytes(dir.path() / "meta.txt", metadata);
  WriteBytes(dir.path() / "hashes.txt", hashes);
  WriteBytes(dir.path() / "bodies.txt", bodies);
  qze::compiler::CompileOptions options;
  options.sources = {{SourceKind::kMetadata, (dir.path() / "meta.txt").string()},
                     {SourceKind::kHashes, (dir.path() / "hashes.txt").string()},
                     {SourceKind::kBodies, (dir.path() / "bodies.txt").string()}};
  options.output = (dir.path() / output).string();
  options.split = split;
  return qze::compiler::CompileDefinitions(options);
}

inline constexpr char kTestMetadata[] = "version 6.7.16.5\ndate 2024-02-29\nfup 42\n";

// The engine library of the build, one context, shut down at the end.
class Engine {
 public:
  Engine() {
    void* address = nullptr;
    EXPECT_EQ(platform::LoadLibrary(L"" QZ_ENGINE_PATH, &library_), 0);
    if (library_) {
      EXPECT_EQ(platform::GetProcAddress(library_, qze::kQzeProcName, &address), 0);
    }
    proc_ = reinterpret_cast<qze::QzeProcFunction>(address);
    if (proc_) context_.assign(proc_(nullptr, nullptr, qze::CmdContextSize), 0);
  }
  ~Engine() {
    if (proc_) proc_(context_.data(), nullptr, qze::CmdShutdown);
    if (library_) platform::FreeLibrary(library_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  uint16_t Call(void* record, uint32_t command) { return proc_(context_.data(), record, command); }

  uint16_t Init(const std::vector<std::wstring>& files, qze::EngineCallback callback = nullptr,
                qze::EngineInitRequest* answer = nullptr) {
    std::vector<const wchar_t*> list;
    for (const auto& f : files) list.push_back(f.c_str());
    list.push_back(nullptr);
    qze::EngineInitRequest request{};
    request.wVersion = qze::kEngineInitVersion;
    request.ppszVdfFiles = list.data();
    request.pfnCallback = callback;
    const uint16_t rc = Call(&request, qze::CmdInit);
    if (answer) *answer = request;
    return rc;
  }

  qze::EngineRequest Scan(const std::wstring& path, uint32_t command = qze::CmdScanFile) {
    qze::EngineRequest request{};
    request.pszPath = request.pszName = path.c_str();
    Call(&request, command);
    request.pszPath = request.pszName = nullptr;
    return request;
  }

  // CmdScanOpenFile of `descriptor`, named `path`, of `size` bytes.
  qze::EngineRequest ScanOpen(const std::wstring& path, int descriptor, uint64_t size) {
    qze::OpenFileRequest opened{};
    opened.request.pszPath = opened.request.pszName = path.c_str();
    opened.hFile = descriptor;
    opened.qwSize = size;
    Call(&opened, qze::CmdScanOpenFile);
    opened.request.pszPath = opened.request.pszName = nullptr;
    return opened.request;
  }

  // CmdScanOpenFileContained of `path` (by path), an object in containers
  // of the kinds `containers`, outermost first.
  qze::EngineRequest ScanInside(const std::wstring& path, const std::vector<uint8_t>& containers) {
    qze::ContainedOpenFileRequest contained{};
    qze::EngineRequest& request = contained.named.opened.request;
    request.pszPath = request.pszName = path.c_str();
    contained.named.opened.hFile = -1;
    contained.pbContainers = containers.data();
    contained.dwContainers = static_cast<uint32_t>(containers.size());
    Call(&contained, qze::CmdScanOpenFileContained);
    request.pszPath = request.pszName = nullptr;
    return request;
  }

  // CmdScanMemoryContained of `size` bytes at `data`, named `name`, in no
  // container; the command's result in *result.
  qze::EngineRequest ScanMemory(const std::wstring& name, const void* data, uint64_t size,
                                uint16_t* result = nullptr) {
    qze::MemoryScanRequest memory{};
    qze::EngineRequest& request = memory.contained.named.opened.request;
    request.pszPath = request.pszName = name.c_str();
    memory.contained.named.opened.hFile = -1;
    memory.pbData = static_cast<const uint8_t*>(data);
    memory.qwDataSize = size;
    const uint16_t rc = Call(&memory, qze::CmdScanMemoryContained);
    if (result) *result = rc;
    request.pszPath = request.pszName = nullptr;
    return request;
  }

 private:
  void* library_ = nullptr;
  qze::QzeProcFunction proc_ = nullptr;
  std::vector<unsigned char> context_;
};

}  // namespace qz::test
