// qzeunpack: the engine's unpacking helper. It runs the emulation of a
// packed program's stub (emulation_unpacker.h) in a process of its own,
// started anew by the engine for each program: the emulator aborts its
// process on some code it cannot translate, and a copy of the scanning
// process could inherit a lock another thread held. It reads the request
// and the file on its standard input and answers on its standard output
// (unpack_helper_protocol.h); it opens no file and scans nothing itself,
// and is confined so that it cannot (helper_sandbox.h).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "unpack/emulation_unpacker.h"
#include "unpack/helper_sandbox.h"
#include "unpack/unpack_helper_protocol.h"

#if defined(__SANITIZE_ADDRESS__)
#define QZ_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_LEAK_CHECKED 1
#endif
#endif
#ifdef QZ_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Reads or writes all `size` bytes; false when the engine is gone.
bool TransferAll(int fd, uint8_t* data, size_t size, bool writing) {
  while (size > 0) {
    const ssize_t n = writing ? write(fd, data, size) : read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size) { return TransferAll(fd, data, size, false); }
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  return TransferAll(fd, const_cast<uint8_t*>(data), size, true);
}

}  // namespace

int main() {
#ifdef QZ_LEAK_CHECKED
  // The leak check at exit stops the threads from a process of its own,
  // which the confinement refuses (the helper would end with a fatal
  // error): it runs now, once, and not at exit.
  __lsan_do_leak_check();
#endif
  // Confined before the first byte of input: the limits are the largest a
  // request may carry.
  if (!qze::EnterHelperSandbox(qze::EmulationLimits{})) return 1;
  std::array<uint8_t, qze::kRequestBytes> header;
  if (!ReadAll(0, header.data(), header.size())) return 1;
  const std::optional<qze::HelperRequest> request = qze::DecodeRequest(header);
  if (!request) return 1;
  std::vector<uint8_t> file(static_cast<size_t>(request->fileSize));
  if (!ReadAll(0, file.data(), file.size())) return 1;
  // The engine is gone or answered nothing sensible: the emulation ends.
  bool lost = false;
  const qze::EmulationResult result =
      qze::EmulateUnpacking(file, request->limits, [&](std::span<const uint8_t> image) {
        const auto frame = qze::EncodeFrame({qze::kFrameImage, static_cast<uint32_t>(image.size())});
        uint8_t reply = 1;
        lost = !WriteAll(1, frame.data(), frame.size()) || !WriteAll(1, image.data(), image.size()) ||
               !ReadAll(0, &reply, 1) || reply > 1;
        return lost || reply == 1;
      });
  if (lost) return 1;
  const auto end = qze::EncodeFrame({qze::kFrameEnd, static_cast<uint32_t>(result.end)});
  return WriteAll(1, end.data(), end.size()) ? 0 : 1;
}
