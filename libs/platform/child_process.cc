#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/errors.h"

namespace qz::platform {
namespace {

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

int RunInChild(const std::function<std::vector<uint8_t>()>& work, size_t limit, int timeout_ms,
               std::vector<uint8_t>* answer) {
  answer->clear();
  int fds[2];
  if (pipe(fds) != 0) return kErrGenFailure;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return kErrGenFailure;
  }
  if (pid == 0) {
    close(fds[0]);
    const std::vector<uint8_t> bytes = work();
    WriteAll(fds[1], bytes.data(), bytes.size());
    _exit(0);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ok = true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ok = false;  // the timeout
      break;
    }
    uint8_t buffer[65536];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (answer->size() + static_cast<size_t>(n) > limit) {
      ok = false;
      break;
    }
    answer->insert(answer->end(), buffer, buffer + n);
  }
  close(fds[0]);
  if (!ok) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    answer->clear();
    return kErrGenFailure;
  }
  return 0;
}

}  // namespace qz::platform
