// Archives as the program's walk reads them, through one reader family
// (QZ_FUZZ_FAMILY): open, every member, each regular one extracted into the
// scratch directory and removed again, close.
#include <cstdint>

#include "support/exercise_archive.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = qz::fuzz::ScratchFile("archive");
  qz::fuzz::WriteFile(input, {data, size});
  const qzpack::ExerciseResult r =
      qzpack::ExerciseArchive(input.wstring(), qz::fuzz::ScratchDir().wstring(), qzpack::kAllFormats, &QZ_FUZZ_FAMILY);
  QZ_FUZZ_EXPECT(r.extracted + r.failed <= r.members);
  QZ_FUZZ_EXPECT(!qz::fuzz::FileExists(qz::fuzz::ScratchFile("member.out")));
  return 0;
}
