// The emulation of unpacking stubs as the engine runs it: random code at the
// entry point of a program whose stub section is writable, emulated in this
// build's unpacking helper, confined and within the default limits, every
// image it hands over declined so that the emulation runs to its end.
//
// The helper must end in one of two ways: exit 0 after the end of the
// exchange, or the abort the emulator takes on code it cannot translate
// (the reason it runs in a process of its own). Anything else is a crash of
// this target: a sanitizer's report (exit 1), a fault, the seccomp filter's
// kill, the processor-time limit, or the helper outliving the time the
// engine gives it. The helper's standard error is not kept; the input
// saved reproduces the end.
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "fuzz_support.h"
#include "unpack/unpack_helper_client.h"

namespace {

constexpr size_t kMaxStubBytes = 0x400;  // the raw size of the stub's section

bool EndedAsItMay(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxStubBytes) return -1;
  const std::string program = qz::test::StubProgram(std::string(reinterpret_cast<const char*>(data), size));
  int status = -1;
  qze::EmulateInHelper(
      QZ_UNPACK_HELPER_PATH, {}, qz::test::BytesOf(program), qze::EmulationLimits{},
      [](std::span<const uint8_t> image) {
        // The whole image: a PE file unless the stub overwrote its header.
        QZ_FUZZ_EXPECT(!image.empty() && image.size() % 0x1000 == 0);
        return false;
      },
      &status);
  if (!EndedAsItMay(status)) {
    std::fprintf(stderr, "the unpacking helper ended with wait status 0x%x\n", static_cast<unsigned>(status));
    qz::fuzz::Broken("the helper ends by exit 0 or the emulator's abort");
  }
  return 0;
}
