#include "platform/worker_thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace qz::platform {

std::thread StartWorkerThread(std::function<void()> work) {
  // The new thread inherits the creating thread's mask: block everything
  // around the creation and restore the caller's mask afterwards.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
}

unsigned AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace qz::platform
