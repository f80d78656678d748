// One container family of the archive library, walked as the program walks
// it: open, every member delivered, each regular one extracted and removed.
// QZ_FUZZ_FAMILY names the family (kMailFamily, kOle2Family, ...).
#include <cstdint>

#include "exercise_archive.h"
#include "fuzz/fuzz_support.h"
#include "reader_family.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path input = qz::fuzz::ScratchFile("input");
  const std::filesystem::path out = qz::fuzz::ScratchDir() / "out";
  std::filesystem::create_directories(out);
  qz::fuzz::WriteFile(input, {data, size});
  const qzpack::ExerciseResult r =
      qzpack::ExerciseArchive(input.wstring(), out.wstring(), qzpack::kAllFormats, &qzpack::QZ_FUZZ_FAMILY);
  QZ_FUZZ_EXPECT(r.extracted + r.failed <= r.members);
  QZ_FUZZ_EXPECT(std::filesystem::is_empty(out));
  return 0;
}
