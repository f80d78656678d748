// A helper program that does work a library may crash or hang on (code of
// hostile input), in a process of its own. It is started as a new program
// (posix_spawn), never as a copy of this process: a copy of a process with
// several threads may inherit a lock another thread held (the allocator's,
// a pool's) and wait on it for ever. The helper gets an empty environment,
// one socket as its standard input and output for its work, its standard
// error on /dev/null, and no other descriptor of this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::platform {

class HelperProcess {
 public:
  HelperProcess() = default;
  // Kills the helper if it still runs, and waits for it.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Starts `program` with `arguments` (argv[1] on); 0 or kErrGenFailure.
  // The helper is given `time_ms` milliseconds of waiting in all: every
  // Send and Receive takes its waits from that time (what this process does
  // in between does not count), and fails when it is spent; the helper is
  // then killed.
  int Start(const std::string& program, const std::vector<std::string>& arguments, int time_ms);
  // Sends all `size` bytes; false when the helper is gone, stopped
  // reading, or its time is spent.
  bool Send(const void* data, size_t size);
  // Receives exactly `size` bytes; false when the helper ended before, or
  // its time is spent.
  bool Receive(void* data, size_t size);
  // Kills the helper and waits for it.
  void Kill();
  // Lets the helper end (it reads the end of its input) and waits for it
  // within the time left, then kills it: its wait status as waitpid gives
  // it, -1 when none was started.
  int WaitForExit();

 private:
  // Waits until the socket is ready for `events`, within the time left.
  bool Wait(short events);
  // Sends or receives all `size` bytes (send only reads them); kills the
  // helper when that fails.
  bool Transfer(uint8_t* bytes, size_t size, bool sending);

  int pid_ = -1;
  int status_ = -1;  // the wait status of the helper that ended last
  int socket_ = -1;
  int64_t time_left_us_ = 0;  // of waiting for the helper
};

}  // namespace qz::platform
