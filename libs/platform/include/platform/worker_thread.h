// Threads that a library runs beside the program's own. The program is
// single-threaded and handles its signals on the main thread, so a worker
// starts with every signal blocked and never takes one.
#pragma once

#include <functional>
#include <thread>

namespace qz::platform {

// Starts `work` on a new thread whose signals are all blocked from its first
// instruction on.
std::thread StartWorkerThread(std::function<void()> work);

// The processors this process may run on (at least 1).
unsigned AvailableProcessors();

}  // namespace qz::platform
