// The carving of programs embedded in a file: the search over the file in
// the pieces the matcher reads (here: the input cut in three) and over the
// file held whole, and each program carved out where a search found one.
#include <algorithm>
#include <cstdint>
#include <span>

#include "embedded_programs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  qze::EmbeddedProgramFinder finder;
  const size_t cut1 = size / 3, cut2 = size - size / 5;
  finder.Look(bytes.first(cut1), 0);
  finder.Look(bytes.subspan(cut1, cut2 - cut1), cut1);
  finder.Look(bytes.subspan(cut2), cut2);
  QZ_FUZZ_EXPECT(finder.found().size() <= qze::kMaxEmbeddedPrograms);
  for (const auto* places : {&finder.found(), &finder.unchecked()}) {
    for (uint64_t at : *places) QZ_FUZZ_EXPECT(at > 0 && at < size);
  }
  for (uint64_t at : qze::FindEmbeddedPrograms(bytes)) {
    QZ_FUZZ_EXPECT(at > 0 && at < size);
    const auto program = qze::CarveProgram(bytes.subspan(at));
    if (program) QZ_FUZZ_EXPECT(program->data() == data + at && program->size() <= size - at);
  }
  return 0;
}
