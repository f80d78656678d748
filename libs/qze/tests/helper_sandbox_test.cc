// The unpacking helper's confinement, applied in a forked child as the
// helper applies it: what hostile code would reach for once it escaped the
// emulator fails with EPERM, while the socket and memory still work.
#include "unpack/helper_sandbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Each check a bit of the child's exit code, so a failure names the step.
enum Check : int {
  kEntered = 1,
  kOpenRefused = 2,
  kExecRefused = 4,
  kSocketRefused = 8,
  kPipeWorks = 16,
  kMemoryWorks = 32,
  kRootDropped = 64,
};

int ConfinedChecks(int out) {
  int passed = 0;
  if (!qze::EnterHelperSandbox(qze::EmulationLimits{})) return passed;
  passed |= kEntered;
  errno = 0;
  if (open("/etc/passwd", O_RDONLY) < 0 && errno == EPERM) passed |= kOpenRefused;
  errno = 0;
  if (!(openat(AT_FDCWD, "/etc/passwd", O_RDONLY) < 0 && errno == EPERM)) passed &= ~kOpenRefused;
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  errno = 0;
  if (execve("/bin/true", argv, nullptr) < 0 && errno == EPERM) passed |= kExecRefused;
  errno = 0;
  if (socket(AF_UNIX, SOCK_STREAM, 0) < 0 && errno == EPERM) passed |= kSocketRefused;
  void* page = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED && munmap(page, 1 << 20) == 0) passed |= kMemoryWorks;
  if (geteuid() != 0 && getegid() != 0) passed |= kRootDropped;
  const char byte = 1;
  if (write(out, &byte, 1) == 1) passed |= kPipeWorks;
  return passed;
}

TEST(HelperSandboxTest, ConfinedProcessCannotOpenStartOrConnect) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    // _exit: the child must not run the parent's exit handlers.
    _exit(ConfinedChecks(pipeFds[1]));
  }
  close(pipeFds[1]);
  char byte = 0;
  EXPECT_EQ(read(pipeFds[0], &byte, 1), 1);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  const int all =
      kEntered | kOpenRefused | kExecRefused | kSocketRefused | kPipeWorks | kMemoryWorks | kRootDropped;
  EXPECT_EQ(WEXITSTATUS(status), all);
}

}  // namespace
