// The reader of the published signature databases on a buffer: the first
// byte picks the kind (its extension), the rest is the file. A small set
// that reads is also built, so its patterns reach the matcher's compiler.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/clamav_database.h"
#include "compiler/set_builder.h"

namespace {

constexpr const char* kNames[] = {"x.ndb", "x.ldb", "x.hdb", "x.mdb", "x.cvd", "x.ign2", "x.fp",
                                  "x.db",  "x.cld", "x.yar", "x.msb", "x.sfp", "x.imp"};
// What a container may unpack to here, well inside the fuzzer's memory.
constexpr uint64_t kMaxUnpacked = 16 << 20;
// Sets up to this many body and logical signatures are built.
constexpr size_t kMaxBuilt = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  namespace compiler = qze::compiler;
  compiler::SourceSet set;
  compiler::ClamavReport report;
  compiler::ReadClamavDatabase(kNames[data[0] % std::size(kNames)], {data + 1, size - 1}, &set, &report,
                               kMaxUnpacked);
  compiler::FormatTallies(report);
  if (set.bodies.size() + set.logicals.size() > kMaxBuilt) return 0;
  set.metadata.vdfVersion = 0;
  set.metadata.date = compiler::Date{2024, 1, 1};
  compiler::BuiltSet built;
  std::vector<std::string> errors;
  compiler::BuildDefinitionSet(set, &built, &errors);
  return 0;
}
