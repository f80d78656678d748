// Compound files: opening checks the whole structure; then every storage's
// children and every stream are read as the document checks read them.
#include <cstdint>
#include <vector>

#include "checks/byte_source.h"
#include "checks/compound_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qze::ByteSource source({data, size});
  qze::CompoundFile file;
  if (file.Open(&source) != qze::CompoundStatus::kOk) return 0;
  const auto& entries = file.entries();
  std::vector<uint8_t> stream;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    for (uint32_t child : file.Children(i)) QZ_FUZZ_EXPECT(child < entries.size());
    if (entries[i].type == qze::kCompoundStream) file.ReadStream(i, 1 << 20, &stream);
  }
  return 0;
}
