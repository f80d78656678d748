// The readers of containers' signatures: a detached signature file (.sign)
// checked against a certificate of the fuzzer's own, and a header
// signature and a content list's (.info) checked against the published
// keys. The first byte splits the rest into the signed content and the
// signature.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "compiler/container_signature.h"
#include "fixtures/certificates.h"

namespace {

std::string certificates;

// A self-signed certificate in a file of the temporary directory.
void WriteCertificate() {
  const char* tmp = std::getenv("TMPDIR");
  certificates = std::string(tmp ? tmp : "/tmp") + "/qz_fuzz_signature_file_" + std::to_string(getpid()) + ".pem";
  qz::test::WriteSelfSignedCertificate(certificates);
  std::atexit([] { std::remove(certificates.c_str()); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteCertificate();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = std::min<size_t>(data[0], size - 1);
  const std::span<const uint8_t> content(data + 1, split);
  const std::string_view signature(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);
  qze::compiler::VerifyDetachedSignature(content, signature, certificates);
  qze::compiler::VerifyHeaderSignature(
      std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), signature.substr(0, 400),
      qze::compiler::PublishedKey());
  std::string_view listed;
  qze::compiler::VerifyContentListSignature(
      std::string(reinterpret_cast<const char*>(content.data()), content.size()) +
          "\nDSIG:" + std::string(signature),
      qze::compiler::PublishedListKey(), &listed);
  return 0;
}
