// Standard output and standard error as text streams (LF stays LF). Text is
// written through the UTF-8 name encoding of text_encoding.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace qz::platform {

void WriteStdout(std::wstring_view text);
void WriteStderr(std::wstring_view text);
// Raw bytes, without conversion (the engine's virus names in list mode).
void WriteStdoutBytes(std::string_view bytes);
// Raw bytes to standard error, unbuffered (a daemon's log lines).
void WriteStderrBytes(std::string_view bytes);
void FlushStdout();

// Whether standard output is a terminal (not redirected).
bool IsStdoutConsole();

// Reads up to `size` bytes of standard input; `*got` 0 at its end. 0, or a
// system error number.
int ReadStandardInput(void* buffer, size_t size, size_t* got);

}  // namespace qz::platform
