// Response files: read from a file and split into arguments as the option
// parser receives them.
#include <cstdint>
#include <string>

#include "driver/response_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path = qz::fuzz::ScratchFile("options.rsp").wstring();
  qz::fuzz::WriteFile(path, {data, size});
  const bool read = qz::ForEachResponseLine(path, [](const std::wstring& line) {
    QZ_FUZZ_EXPECT(!line.empty() && line.size() <= qz::kMaxArgumentLength);
  });
  if (!read) qz::fuzz::Broken("a response file that exists is read");
  return 0;
}
