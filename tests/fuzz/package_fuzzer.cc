// Office Open XML packages: the listing of their VBA projects, and their
// rewrite without the project. A package written anew holds no project.
#include <cstdint>
#include <string>

#include "checks/byte_source.h"
#include "checks/ooxml_package.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"
#include "platform/random_access_file.h"
#include "rewrite/package_rewrite.h"

namespace {

constexpr uint64_t kProjectLimit = 16 << 20;

bool HasProject(const qze::ByteSource& source) {
  qze::PackageMacros macros;
  return qze::ReadPackageMacros(source, false, kProjectLimit, &macros) && macros.vba;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qze::ByteSource source({data, size});
  qze::PackageMacros macros;
  qze::ReadPackageMacros(source, true, kProjectLimit, &macros);

  const std::wstring rewritten = qz::fuzz::ScratchFile("rewritten.zip").wstring();
  qz::platform::File out;
  if (qz::platform::CreateOrTruncate(rewritten, &out) != 0) qz::fuzz::Broken("the scratch file opens");
  const qze::RewriteFailure failure = qze::WritePackageWithoutMacros(source, &out);
  uint64_t written = 0;
  out.GetSize(&written);
  out.Close();
  if (failure.status != qze::kStatusOk) return 0;
  qz::platform::RandomAccessFile in;
  if (in.Open(rewritten) != 0) qz::fuzz::Broken("the rewritten package opens");
  QZ_FUZZ_EXPECT(!HasProject(qze::ByteSource(&in, written)));
  return 0;
}
