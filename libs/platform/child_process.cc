#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/errors.h"

namespace qz::platform {
namespace {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HelperProcess::~HelperProcess() { Kill(); }

int HelperProcess::Start(const std::string& program, const std::vector<std::string>& arguments, int time_ms) {
  Kill();
  int fds[2];
  // Both ends close on exec: the helper gets its end as a copy on fd 0 and 1.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return kErrGenFailure;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors this process opened without close-on-exec stay here too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Signals the program blocks or ignores (a scan's Ctrl-C handling) are
  // not the helper's.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), no_environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return kErrGenFailure;
  }
  pid_ = pid;
  socket_ = fds[0];
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
  time_left_us_ = int64_t{time_ms} * 1000;
  return 0;
}

bool HelperProcess::Wait(short events) {
  for (;;) {
    if (time_left_us_ <= 0) return false;
    const int64_t start = NowUs();
    pollfd p{socket_, events, 0};
    const int ready = poll(&p, 1, static_cast<int>((time_left_us_ + 999) / 1000));
    time_left_us_ -= NowUs() - start;
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool HelperProcess::Transfer(uint8_t* bytes, size_t size, bool sending) {
  while (size > 0 && socket_ >= 0) {
    const ssize_t n = sending ? send(socket_, bytes, size, MSG_NOSIGNAL) : recv(socket_, bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(sending ? POLLOUT : POLLIN)) break;
      continue;
    }
    if (n <= 0) break;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  if (size == 0) return true;
  Kill();
  return false;
}

bool HelperProcess::Send(const void* data, size_t size) {
  return Transfer(static_cast<uint8_t*>(const_cast<void*>(data)), size, true);
}

bool HelperProcess::Receive(void* data, size_t size) { return Transfer(static_cast<uint8_t*>(data), size, false); }

void HelperProcess::Kill() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  if (pid_ <= 0) return;
  // A helper that ended already keeps the status of its own end.
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

int HelperProcess::WaitForExit() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  constexpr int64_t kPollUs = 1000;
  while (pid_ > 0 && time_left_us_ > 0) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    usleep(kPollUs);
    time_left_us_ -= kPollUs;
  }
  Kill();
  return status_;
}

}  // namespace qz::platform
