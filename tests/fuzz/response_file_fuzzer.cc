// Response files: read from a file and split into arguments as the option
// parser receives them.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/response_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path = qz::fuzz::ScratchFile("options.rsp").wstring();
  qz::fuzz::WriteFile(path, {data, size});
  std::vector<std::wstring> lines;
  if (!qz::ReadResponseLines(path, &lines)) qz::fuzz::Broken("a response file that exists is read");
  for (const std::wstring& line : lines) QZ_FUZZ_EXPECT(!line.empty() && line.size() <= 299);
  return 0;
}
