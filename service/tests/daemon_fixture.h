// The built daemon as the tests run it: in a sandbox of its own with a
// configuration the test writes, listening on a local socket there and on a
// TCP port of loopback chosen free at start, stopped (and killed if it
// must be) when the fixture goes. Requests go over real sockets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "harness/harness.h"

namespace qz::service::test {

inline constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

class DaemonProcess {
 public:
  // Writes `extraConfig` after the sockets' lines and starts the daemon;
  // the test fails when it is not listening within 20 seconds. With
  // `passListener` the TCP socket is opened here and handed over as the
  // service manager hands its sockets over (descriptor 3, LISTEN_FDS).
  explicit DaemonProcess(const std::string& extraConfig = "", bool withLocalSocket = true,
                         bool passListener = false);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  std::string socketPath() const { return (box_ / "qzscand.sock").string(); }
  const qz::test::Sandbox& box() const { return box_; }
  // Standard error so far (the log).
  std::string Log() const;
  // Waits until the log holds `text` `count` times, at most `timeout`.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t count = 1) const;
  // SIGTERM, then SIGKILL after 10 s; the exit status, -1 when killed.
  int Stop();
  void Kill();
  // The daemon's resident memory in KiB (VmRSS).
  long ResidentKiB() const;

 private:
  qz::test::Sandbox box_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// One exchange on a new connection: sends `request`, reads until the daemon
// closes or `timeout` passes. Over TCP to loopback, or the local socket.
std::string TalkTcp(uint16_t port, const std::string& request,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
std::string TalkLocal(const std::string& path, const std::string& request,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same with a descriptor passed after the request, with one byte.
std::string TalkLocalWithDescriptor(const std::string& path, const std::string& request, int fd);

// INSTREAM's chunks of `data`, `chunk` bytes each, and the closing chunk.
std::string Chunks(const std::string& data, size_t chunk = 65536);

}  // namespace qz::service::test
