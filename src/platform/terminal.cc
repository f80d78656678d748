#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qz::platform {
namespace {

// Reads one byte, going on after a signal interrupted the read (the break
// handler only sets a flag; the key is still wanted).
int ReadOneByte(int fd) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

bool QueryTerminalSize(int* columns, int* rows) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  if (size.ws_col == 0 || size.ws_row == 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

int ReadKeyNoEcho() {
  int fd = STDIN_FILENO;
  int ownFd = -1;
  if (isatty(fd) != 1) {
    ownFd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (ownFd < 0) return -1;
    fd = ownFd;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    if (ownFd >= 0) close(ownFd);
    return -1;
  }
  termios raw = saved;
  // Signals stay on: Ctrl-C during the question reaches the break handler.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int key = -1;
  if (tcsetattr(fd, TCSANOW, &raw) == 0) {
    key = ReadOneByte(fd);
    while (tcsetattr(fd, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
  }
  if (ownFd >= 0) close(ownFd);
  return key;
}

int ReadStdinChar() { return ReadOneByte(STDIN_FILENO); }

}  // namespace qz::platform
