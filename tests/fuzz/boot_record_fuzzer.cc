// The engine's boot record check and repair through QzeProc, on a disk image
// that QZE_DISKS names, with the shipped definitions (the test boot virus
// and the known boot loaders).
#include <cstdint>

#include "fuzz/engine_under_test.h"

namespace {
qz::fuzz::EngineUnderTest* g_engine = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_engine = new qz::fuzz::EngineUnderTest;
  if (g_engine->Init(L"" QZ_FUZZ_DEFINITIONS) != 0) qz::fuzz::Broken("the definitions load");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_engine->RunBootRecord({data, size});
  return 0;
}
