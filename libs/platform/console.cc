#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/text_encoding.h"

namespace qz::platform {

void WriteStdout(std::wstring_view text) {
  const std::string bytes = EncodeName(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void WriteStderr(std::wstring_view text) {
  const std::string bytes = EncodeName(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void WriteStdoutBytes(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void WriteStderrBytes(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); }

void FlushStdout() { std::fflush(stdout); }

bool IsStdoutConsole() { return isatty(STDOUT_FILENO) == 1; }

int ReadStandardInput(void* buffer, size_t size, size_t* got) {
  *got = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace qz::platform
