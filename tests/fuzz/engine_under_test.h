// The built engine library driven as the program drives it: loaded with the
// platform's LoadLibrary and initialised with a definition file; a file is
// scanned as the program opened it, repaired (with macro removal) when
// something was found, and what the repair left scanned again by its path.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/library.h"
#include "platform/random_access_file.h"
#include "qze/engine_records.h"

namespace qz::fuzz {

class EngineUnderTest {
 public:
  EngineUnderTest() {
    void* library = nullptr;
    void* address = nullptr;
    if (platform::LoadLibrary(L"" QZ_ENGINE_PATH, &library) != 0 ||
        platform::GetProcAddress(library, qze::kQzeProcName, &address) != 0) {
      Broken("the engine library loads");
    }
    proc_ = reinterpret_cast<qze::QzeProcFunction>(address);
    context_.assign(proc_(nullptr, nullptr, qze::CmdContextSize), 0);
  }

  // CmdInit with the one definition file; its answer.
  uint16_t Init(const std::wstring& definitions) {
    const wchar_t* files[] = {definitions.c_str(), nullptr};
    qze::EngineInitRequest init{};
    init.wVersion = qze::kEngineInitVersion;
    init.ppszVdfFiles = files;
    init.pfnCallback = &Callback;
    return proc_(context_.data(), &init, qze::CmdInit);
  }

  void Shutdown() { proc_(context_.data(), nullptr, qze::CmdShutdown); }

  // Reads every byte of the lists of names and extensions, as the program's
  // -vl and -defext read them.
  void ReadLists() {
    qze::VirusNameList names{};
    QZ_FUZZ_EXPECT(proc_(context_.data(), &names, qze::CmdListVirusNames) == 0);
    size_t sum = 0;
    for (uint32_t i = 0; i < names.dwCount; ++i) {
      for (size_t k = 0; k <= names.ppNames[i][0]; ++k) sum += names.ppNames[i][k];
    }
    qze::ExtensionList extensions{};
    QZ_FUZZ_EXPECT(proc_(context_.data(), &extensions, qze::CmdListExtensions) == 0);
    const uint8_t* entry = extensions.pEntries;
    for (uint16_t i = 0; i < extensions.wCount; ++i) {
      for (size_t k = 0; k <= entry[0]; ++k) sum += entry[k];
      entry += 1 + entry[0];
    }
    sink_ += sum;
  }

  // Scans `bytes` as the file `name` in the scratch directory with every
  // check and heuristic on; repairs and scans again what was found.
  void Run(std::span<const uint8_t> bytes, const std::string& name) {
    const std::wstring path = ScratchFile(name).wstring();
    WriteFile(path, bytes);
    constexpr uint16_t kFlags =
        qze::kScanPacked | qze::kScanDefaultSelection | qze::kScanMacroHeuristic | qze::kScanHeuristicHigh;
    qze::EngineRequest found = CallOpen(path, kFlags);
    if (!found.fFound) return;
    Call(path, qze::CmdRepairFile, kFlags | qze::kScanRepair | qze::kScanMacroDeleteAll);
    Call(path, qze::CmdScanFile, kFlags);
  }

  // Checks `bytes` as the disk image of hard disk 0x80 (QZE_DISKS), removes
  // what was found and checks the disk again.
  void RunBootRecord(std::span<const uint8_t> bytes) {
    const std::filesystem::path disk = ScratchFile("disk.img");
    WriteFile(disk, bytes);
    setenv("QZE_DISKS", disk.c_str(), 1);
    qze::BootRequest found = CheckBoot(qze::CmdCheckBoot, nullptr);
    if (!found.fFound || !found.wRepairable) return;
    CheckBoot(qze::CmdRepairBoot, &found);
    CheckBoot(qze::CmdCheckBoot, nullptr);
  }

 private:
  qze::BootRequest CheckBoot(uint32_t command, const qze::BootRequest* filled) {
    qze::BootRequest request;
    if (filled) {
      request = *filled;
    } else {
      std::memset(&request, 0, sizeof request);
      request.wDrive = 0x80;
    }
    QZ_FUZZ_EXPECT(proc_(context_.data(), &request, command) == 0);
    QZ_FUZZ_EXPECT(std::memchr(request.szDetection, 0, sizeof request.szDetection) != nullptr);
    const uint16_t status = request.wStatus;
    QZ_FUZZ_EXPECT(status == 0 || status == qze::kBootStatusCannotRead || status == qze::kBootStatusCannotWrite ||
                   status == qze::kBootStatusBadOriginalPattern);
    QZ_FUZZ_EXPECT(request.bSector != 0 || status == qze::kBootStatusCannotRead);
    return request;
  }

  // CmdScanOpenFile of the file opened here.
  qze::EngineRequest CallOpen(const std::wstring& path, uint16_t flags) {
    platform::RandomAccessFile file;
    uint64_t size = 0;
    QZ_FUZZ_EXPECT(file.Open(path) == 0 && file.GetSize(&size) == 0);
    wchar_t own[] = L"the request's own temporary name";
    qze::OpenFileRequest opened{};
    opened.request.pszPath = opened.request.pszName = path.c_str();
    opened.request.pszTempName = own;
    opened.request.wFlags = flags;
    opened.hFile = file.descriptor();
    opened.qwSize = size;
    proc_(context_.data(), &opened, qze::CmdScanOpenFile);
    QZ_FUZZ_EXPECT(opened.request.pszTempName == own);
    QZ_FUZZ_EXPECT(lent_names_ == 0);
    QZ_FUZZ_EXPECT(std::memchr(opened.request.szDetection, 0, sizeof opened.request.szDetection) != nullptr);
    return opened.request;
  }

  qze::EngineRequest Call(const std::wstring& path, uint32_t command, uint16_t flags) {
    wchar_t own[] = L"the request's own temporary name";
    qze::EngineRequest request{};
    request.pszPath = request.pszName = path.c_str();
    request.pszTempName = own;
    request.wFlags = flags;
    proc_(context_.data(), &request, command);
    QZ_FUZZ_EXPECT(request.pszTempName == own);
    QZ_FUZZ_EXPECT(lent_names_ == 0);
    QZ_FUZZ_EXPECT(std::memchr(request.szDetection, 0, sizeof request.szDetection) != nullptr);
    return request;
  }

  // The program's callback: temporary names in the scratch directory, text
  // dropped.
  static int Callback(uint32_t type, qze::EngineRequest* request, void*) {
    switch (type) {
      case qze::CbTempName: {
        const std::wstring name = ScratchFile("QZ" + std::to_string(++temp_serial_) + ".QZ$").wstring();
        request->pszTempName = new wchar_t[name.size() + 1];
        std::wmemcpy(request->pszTempName, name.c_str(), name.size() + 1);
        ++lent_names_;
        return qze::kCallbackOk;
      }
      case qze::CbFreeTempName:
        delete[] request->pszTempName;
        request->pszTempName = nullptr;
        --lent_names_;
        return qze::kCallbackOk;
      case qze::CbPrintText:
      case qze::CbPrintMessage: return qze::kCallbackOk;
      default: return qze::kCallbackFailed;
    }
  }

  qze::QzeProcFunction proc_ = nullptr;
  std::vector<unsigned char> context_;
  size_t sink_ = 0;  // keeps the list reads from being optimised away
  static inline int lent_names_ = 0;
  static inline unsigned temp_serial_ = 0;
};

}  // namespace qz::fuzz
