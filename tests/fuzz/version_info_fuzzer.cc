// The version information of a PE program: the resource's blocks in memory,
// and the input as a program file whose resources lead to it.
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "pe/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const qz::pe::VersionString& s : qz::pe::ParseVersionInfo(bytes, 0)) {
    QZ_FUZZ_EXPECT(s.offset < s.end && s.end <= size);
  }
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeLayout(bytes);
  if (!layout) return 0;
  const auto path = qz::fuzz::ScratchFile("program.exe");
  qz::fuzz::WriteFile(path, bytes);
  qz::platform::RandomAccessFile file;
  if (file.Open(path.wstring()) != 0) return 0;
  for (const qz::pe::VersionString& s : qz::pe::ReadVersionStrings(file, size, *layout)) {
    QZ_FUZZ_EXPECT(s.offset < s.end && s.end <= size);
  }
  return 0;
}
