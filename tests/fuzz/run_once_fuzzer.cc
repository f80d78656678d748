// The run-once state file: read as -once reads it, and its date of the last
// run looked up.
#include <cstdint>
#include <string>

#include "driver/run_once.h"
#include "driver/text_lines.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path = qz::fuzz::ScratchFile("QZCLS.INI").wstring();
  qz::fuzz::WriteFile(path, {data, size});
  std::string text;
  if (!qz::ReadTextFile(path, &text)) qz::fuzz::Broken("a state file that exists is read");
  QZ_FUZZ_EXPECT(text.size() == size);
  qz::FindIniValue(text, L"lastrun");
  return 0;
}
