// The tables of a PE program that signatures are matched against: the
// version information (the resource's blocks in memory, and the input as a
// program file whose resources lead to it) and the import table's text.
#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "pe/import_table.h"
#include "pe/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const qz::pe::VersionString& s : qz::pe::ParseVersionInfo(bytes, 0)) {
    QZ_FUZZ_EXPECT(s.offset < s.end && s.end <= size);
  }
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeLayout(bytes);
  if (!layout) return 0;
  const auto read = [bytes](uint64_t at, void* out, size_t n) {
    if (at > bytes.size() || n > bytes.size() - at) return false;
    std::copy_n(bytes.data() + at, n, static_cast<uint8_t*>(out));
    return true;
  };
  if (const std::optional<std::string> text = qz::pe::ImportTableText(read, size, *layout)) {
    QZ_FUZZ_EXPECT(!text->empty());
  }
  const auto path = qz::fuzz::ScratchFile("program.exe");
  qz::fuzz::WriteFile(path, bytes);
  qz::platform::RandomAccessFile file;
  if (file.Open(path.wstring()) != 0) return 0;
  for (const qz::pe::VersionString& s : qz::pe::ReadVersionStrings(file, size, *layout)) {
    QZ_FUZZ_EXPECT(s.offset < s.end && s.end <= size);
  }
  return 0;
}
