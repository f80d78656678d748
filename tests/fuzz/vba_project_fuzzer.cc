// The VBA projects of a compound file: the storages that hold one, and the
// source of every module, read within the budget the document checks give.
#include <cstdint>

#include "checks/byte_source.h"
#include "checks/compound_file.h"
#include "checks/macro_heuristic.h"
#include "checks/vba_project.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qze::ByteSource source({data, size});
  qze::CompoundFile file;
  if (file.Open(&source) != qze::CompoundStatus::kOk) return 0;
  constexpr uint64_t kSource = 1 << 20;
  qze::VbaBudget budget{kSource, kSource * 8};
  qze::MacroTraits traits;
  for (uint32_t storage : qze::FindVbaStorages(file)) {
    QZ_FUZZ_EXPECT(storage < file.entries().size());
    qze::ReadVbaSources(file, storage, &budget, &traits);
    QZ_FUZZ_EXPECT(budget.source <= kSource && budget.read <= kSource * 8);
  }
  return 0;
}
