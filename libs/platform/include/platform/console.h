// Standard output and standard error as text streams (LF stays LF). Text is
// written through the UTF-8 name encoding of text_encoding.h.
#pragma once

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

}  // namespace qz::platform
