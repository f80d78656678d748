// The terminal behind the console: its size, and keys read one at a time.
#pragma once

#include <memory>

namespace qz::platform {

// Columns and rows of the terminal on standard output, as the terminal gives
// them (0 when it does not know). False when standard output is no terminal;
// the outputs are then left alone.
bool QueryTerminalSize(int* columns, int* rows);

// The terminal switched to single keys without echo for as long as the
// object lives: standard input when it is a terminal, else /dev/tty. Made
// before a question is shown, so that a key typed right after the question
// is neither echoed nor held back for a line end.
class KeyboardNoEcho {
 public:
  KeyboardNoEcho();
  ~KeyboardNoEcho();
  KeyboardNoEcho(const KeyboardNoEcho&) = delete;
  KeyboardNoEcho& operator=(const KeyboardNoEcho&) = delete;
  // One key; -1 when there is no terminal or the input ended.
  int ReadKey();

 private:
  int fd_ = -1;
  int ownFd_ = -1;
  bool active_ = false;
  // The terminal mode to restore, defined where the terminal is driven.
  struct SavedMode;
  std::unique_ptr<SavedMode> saved_;
};

// One byte of standard input as it is (line discipline unchanged); -1 at the
// end of the input.
int ReadStdinChar();

}  // namespace qz::platform
