// Definition files: CmdInit on the input, with the sizes and the digest of
// its header made to fit (the fuzzer would not get past the digest itself).
// A set that loads is listed and used: a few files are scanned and repaired
// with it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/definition_format.h"
#include "fuzz/engine_under_test.h"

namespace {

qz::fuzz::EngineUnderTest* g_engine = nullptr;

// Files that meet the signatures of a typical set: the EICAR test file, a
// program, a document-like text.
const std::vector<std::string>& Samples() {
  static const std::vector<std::string> samples = {
      "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*",
      std::string("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff", 14) + std::string(200, '\xcc') + "QZ-TEST-APPENDER....abc",
      "QZ-TEST-PREPNDER host program text",
  };
  return samples;
}

void FitHeader(std::vector<uint8_t>* file) {
  namespace vdf = qze::vdf;
  const uint64_t payload = file->size() - vdf::kHeaderSize;
  for (size_t at : {size_t{24}, size_t{32}}) {
    for (int i = 0; i < 8; ++i) (*file)[at + i] = static_cast<uint8_t>(payload >> (8 * i));
  }
  const std::span<const uint8_t> bytes(*file);
  const auto digest = vdf::PartDigest(bytes.first(vdf::kDigestOffset), bytes.subspan(vdf::kHeaderSize));
  std::copy(digest.begin(), digest.end(), file->begin() + vdf::kDigestOffset);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_engine = new qz::fuzz::EngineUnderTest;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (file.size() >= qze::vdf::kHeaderSize) FitHeader(&file);
  const std::wstring path = qz::fuzz::ScratchFile("input.vdf").wstring();
  qz::fuzz::WriteFile(path, file);
  if (g_engine->Init(path) == 0) {
    g_engine->ReadLists();
    for (const std::string& sample : Samples()) {
      g_engine->Run({reinterpret_cast<const uint8_t*>(sample.data()), sample.size()}, "sample.com");
    }
  }
  g_engine->Shutdown();
  return 0;
}
