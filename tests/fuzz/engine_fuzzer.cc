// The engine scanning a file through QzeProc, with the definition file that
// the build names (the shipped definitions, or a test set whose signatures
// carry repair recipes); with QZ_FUZZ_DISK_IMAGES, checking the boot records
// of a disk image instead.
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
#ifdef QZ_FUZZ_DISK_IMAGES
  // The input is a disk image: its boot records are checked and repaired.
  g_engine->RunBootRecord({data, size});
#else
  // A harmless extension: programs behind it meet the heuristics too.
  g_engine->Run({data, size}, "sample.doc");
#endif
  return 0;
}
