// The terminal behind the console: its size, and keys read one at a time.
#pragma once

namespace qz::platform {

// Columns and rows of the terminal on standard output. False when standard
// output is no terminal or the terminal does not know its size (0 rows or
// columns); the outputs are then left alone.
bool QueryTerminalSize(int* columns, int* rows);

// One key, without echo and without waiting for Enter: from standard input
// when it is a terminal, else from /dev/tty. The terminal's modes are
// restored before returning. -1 when there is no terminal or the input ended.
int ReadKeyNoEcho();

// One byte of standard input as it is (line discipline unchanged); -1 at the
// end of the input.
int ReadStdinChar();

}  // namespace qz::platform
