// The reader of incremental updates (.cdiff) and the script they carry.
// The first byte picks what the rest is: a whole cdiff, applied to a small
// database of version 1, or a script alone, run on it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "compiler/cdiff.h"

namespace {

// What the database may grow to here, well inside the fuzzer's memory.
constexpr uint64_t kMaxUnpacked = 4 << 20;

std::vector<qze::compiler::ContainerMember> SmallDatabase() {
  return {{"test.info", "ClamAV-VDB:22 Jun 2021 14-58 -0400:1:0:81:X:X:builder:1624388302\ntest.ndb:1:x\n"},
          {"test.ndb", "A:0:*:41414141\nB:0:*:42424242\n"},
          {"test.ldb", "no line end"}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  namespace compiler = qze::compiler;
  std::vector<compiler::ContainerMember> members = SmallDatabase();
  if (data[0] & 1) {
    const std::string_view script(reinterpret_cast<const char*>(data + 1), size - 1);
    compiler::RunCdiffScript(script, &members, kMaxUnpacked);
    return 0;
  }
  compiler::Cdiff cdiff;
  if (!compiler::ReadCdiff({data + 1, size - 1}, &cdiff).empty()) return 0;
  compiler::ContainerHeader header;
  header.version = cdiff.version == 0 ? 0 : cdiff.version - 1;
  compiler::ApplyCdiff(cdiff, &header, &members, kMaxUnpacked);
  return 0;
}
