#include "platform/console.h"

#include <unistd.h>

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

}  // namespace qz::platform
