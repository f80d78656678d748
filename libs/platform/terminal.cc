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

struct KeyboardNoEcho::SavedMode {
  termios mode{};
};

bool QueryTerminalSize(int* columns, int* rows) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

KeyboardNoEcho::KeyboardNoEcho() : saved_(std::make_unique<SavedMode>()) {
  fd_ = STDIN_FILENO;
  if (isatty(fd_) != 1) {
    ownFd_ = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    fd_ = ownFd_;
    if (fd_ < 0) return;
  }
  if (tcgetattr(fd_, &saved_->mode) != 0) return;
  termios raw = saved_->mode;
  // Signals stay on: Ctrl-C during the question reaches the break handler.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
}

KeyboardNoEcho::~KeyboardNoEcho() {
  if (active_) {
    while (tcsetattr(fd_, TCSANOW, &saved_->mode) != 0 && errno == EINTR) {
    }
  }
  if (ownFd_ >= 0) close(ownFd_);
}

int KeyboardNoEcho::ReadKey() { return active_ ? ReadOneByte(fd_) : -1; }

int ReadStdinChar() { return ReadOneByte(STDIN_FILENO); }

}  // namespace qz::platform
