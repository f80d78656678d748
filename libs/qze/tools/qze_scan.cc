// qze_scan: scans files through the engine library exactly as the program
// loads and calls it, for measurements and for trying definitions out.
//   qze_scan [-f FLAGS] ENGINE VDF... -- [FILE...]   (no FILE: one path per line on standard input)
// FLAGS are the request's scan flags (default 0; 8 looks inside packed and
// embedded programs, as the program does unless -nopack).
// Prints "path: name" for every finding and "path: status N" for a file that
// could not be scanned; ends with the count of files and findings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/text_encoding.h"
#include "qze/engine_records.h"

namespace {

namespace platform = qz::platform;

int Usage() {
  std::fputs("usage: qze_scan [-f FLAGS] ENGINE VDF... -- [FILE...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t flags = 0;
  if (argc > 2 && std::strcmp(argv[1], "-f") == 0) {
    flags = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0));
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) return Usage();
  int i = 2;
  std::vector<std::wstring> vdf_paths;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) vdf_paths.push_back(platform::DecodeName(argv[i]));
  if (i == argc || vdf_paths.empty()) return Usage();
  ++i;

  void* library = nullptr;
  void* address = nullptr;
  if (int err = platform::LoadLibrary(platform::DecodeName(argv[1]), &library)) {
    std::fprintf(stderr, "qze_scan: cannot load %s (%d)\n", argv[1], err);
    return 1;
  }
  if (platform::GetProcAddress(library, qze::kQzeProcName, &address)) {
    std::fprintf(stderr, "qze_scan: %s has no %s\n", argv[1], qze::kQzeProcName);
    return 1;
  }
  const auto proc = reinterpret_cast<qze::QzeProcFunction>(address);
  std::vector<unsigned char> context(proc(nullptr, nullptr, qze::CmdContextSize), 0);
  std::vector<const wchar_t*> files;
  for (const auto& p : vdf_paths) files.push_back(p.c_str());
  files.push_back(nullptr);
  qze::EngineInitRequest init{};
  init.wVersion = qze::kEngineInitVersion;
  init.ppszVdfFiles = files.data();
  if (uint16_t rc = proc(context.data(), &init, qze::CmdInit)) {
    std::fprintf(stderr, "qze_scan: the definitions do not load (%u)\n", rc);
    return 1;
  }

  size_t scanned = 0, found = 0;
  auto scan = [&](const std::string& path) {
    const std::wstring wide = platform::DecodeName(path);
    qze::EngineRequest request{};
    request.pszPath = request.pszName = wide.c_str();
    request.wFlags = flags;
    proc(context.data(), &request, qze::CmdScanFile);
    ++scanned;
    if (request.fFound) {
      ++found;
      std::printf("%s: %s\n", path.c_str(), request.szDetection);
    } else if (request.wStatus) {
      std::printf("%s: status %u\n", path.c_str(), request.wStatus);
    }
  };
  if (i < argc) {
    for (; i < argc; ++i) scan(argv[i]);
  } else {
    for (std::string line; std::getline(std::cin, line);) scan(line);
  }
  proc(context.data(), nullptr, qze::CmdShutdown);
  std::printf("%zu files, %zu found\n", scanned, found);
  return 0;
}
