// The archive library reading a file as the program's archive walk does:
// opened with every format, every member listed and each regular one
// extracted into a scratch folder, then closed. One build per reader family
// (QZ_FUZZ_FAMILY), so that each family's formats get a corpus of their own.
#include <cstdint>
#include <filesystem>
#include <string>

#include "exercise_archive.h"
#include "fuzz/fuzz_support.h"
#include "reader_family.h"

namespace {
std::wstring g_input;
std::wstring g_extract_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_input = qz::fuzz::ScratchFile("input").wstring();
  const std::filesystem::path extract = qz::fuzz::ScratchFile("extract");
  std::filesystem::create_directories(extract);
  g_extract_dir = extract.wstring();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::fuzz::WriteFile(g_input, {data, size});
  const qzpack::ExerciseResult result =
      qzpack::ExerciseArchive(g_input, g_extract_dir, qzpack::kAllFormats, &qzpack::QZ_FUZZ_FAMILY);
  QZ_FUZZ_EXPECT(result.extracted + result.failed <= result.members);
  QZ_FUZZ_EXPECT(std::filesystem::is_empty(g_extract_dir));
  return 0;
}
