/*
 * Starts the built daemon as a child process, follows it through its log and speaks to it over
 * sockets. The constructor writes the configuration, forks and returns once the log shows the
 * listening line, from which it also takes the port; so a test can connect at once. pid_ holds the
 * child while it is not yet reaped and -1 afterwards, which makes Stop and Kill harmless to
 * repeat. The Talk functions each open a connection and leave the sending and the reading of the
 * reply to Exchange.
 */
#include "daemon_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sockets.h"

namespace qz::service::test {
namespace {

// A file that cannot be opened gives an empty string, so the log may be asked for before the child
// has created it.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Problems come back as text in the reply, "<no connection>" or a "<timeout>" after what had
// arrived, so that a comparison in a test fails and shows them.
std::string Exchange(platform::Socket connection, const std::string& request, std::chrono::milliseconds timeout,
                     int passed = -1) {
  if (!connection.IsOpen()) return "<no connection>";
  if (passed >= 0) {
    platform::SendAll(connection.fd(), request.data(), request.size(), 5000);
    platform::SendWithDescriptor(connection.fd(), "\0", 1, passed);
  } else if (platform::SendAll(connection.fd(), request.data(), request.size(), 5000) != 0) {
    // A daemon that refused the request early has closed: its reply is still to read.
  }
  std::string reply;
  // One deadline covers the whole reply: each receive gets just the time left, so a daemon sending
  // byte after byte cannot stretch it.
  const int64_t deadline = platform::MonotonicMilliseconds() + timeout.count();
  for (;;) {
    const int64_t left = deadline - platform::MonotonicMilliseconds();
    if (left <= 0) return reply + "<timeout>";
    char buffer[65536];
    size_t got = 0;
    if (platform::ReceiveWithin(connection.fd(), buffer, sizeof buffer, static_cast<int>(left), &got, nullptr, 0) !=
            0 ||
        got == 0) {
      return reply;
    }
    reply.append(buffer, got);
  }
}

}  // namespace

DaemonProcess::DaemonProcess(const std::string& extraConfig, bool withLocalSocket, bool passListener) {
  platform::Socket passed;
  std::string config = "DatabaseDirectory " + qz::test::BuildDir().string() + "\n";
  if (passListener) {
    if (platform::ListenTcp("127.0.0.1", 0, 16, &passed, &port_) != 0) ADD_FAILURE() << "no socket to pass";
  } else {
    // Port 0 lets the system choose a free one, so daemons of tests running side by side do not
    // collide. The number is known only from the log.
    config += "TCPSocket 0\nTCPAddr 127.0.0.1\n";
    if (withLocalSocket) config += "LocalSocket " + socketPath() + "\n";
  }
  // The caller's lines come last; a test can give DatabaseDirectory again there to have its own
  // definitions served.
  config += "TemporaryDirectory " + box_.MakeDir("tmp").string() + "\n" + extraConfig;
  box_.Write("qzscand.conf", config);
  const std::string program = (qz::test::BuildDir() / "qzscand").string();
  const std::string configPath = (box_ / "qzscand.conf").string();
  const std::string logPath = (box_ / "stderr.log").string();
  pid_ = fork();
  if (pid_ == 0) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (passed.IsOpen()) {
      // dup2 clears close-on-exec, but not when the socket is 3 already.
      if (passed.fd() == 3) fcntl(3, F_SETFD, 0);
      // The descriptor has to be number 3, the first of those passed. LISTEN_PID must name the
      // process that receives it, so it is set after the fork; exec keeps the process number.
      dup2(passed.fd(), 3);
      setenv("LISTEN_FDS", "1", 1);
      setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    }
    execl(program.c_str(), program.c_str(), "-c", configPath.c_str(), static_cast<char*>(nullptr));
    // Reached when exec fails. _exit skips the exit handlers and stream buffers copied from the
    // test process; the parent sees the end in its waiting loop.
    _exit(127);
  }
  // The child has its own copy. If this one stayed open, the port would go on taking connections
  // after the daemon ended.
  passed.Close();
  const std::string marker =
      passListener ? "Listening on TCP socket passed by the service manager\n" : "Listening on TCP 127.0.0.1:";
  for (int i = 0; i < 400; ++i) {
    const std::string log = Log();
    const size_t at = log.find(marker);
    if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
      if (!passListener) port_ = static_cast<uint16_t>(std::stoi(log.substr(at + marker.size())));
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "the daemon ended at start:\n" << log;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the daemon did not listen within 20 s:\n" << Log();
}

DaemonProcess::~DaemonProcess() { Stop(); }

std::string DaemonProcess::Log() const { return ReadAll(box_ / "stderr.log"); }

// The log is read from its start each time, so lines written before the call count as well. To
// wait for a repeated line, pass a higher count.
bool DaemonProcess::WaitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t count) const {
  const int64_t deadline = platform::MonotonicMilliseconds() + timeout.count();
  while (platform::MonotonicMilliseconds() < deadline) {
    if (qz::test::Count(Log(), text) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int DaemonProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // 200 rounds of 50 ms make the ten seconds. A child that ended by a signal also gives -1.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Kill();
  return -1;
}

void DaemonProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

long DaemonProcess::ResidentKiB() const {
  std::istringstream status(ReadAll("/proc/" + std::to_string(pid_) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // The label is six characters long, and stol skips the blanks after it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string TalkTcp(uint16_t port, const std::string& request, std::chrono::milliseconds timeout) {
  platform::Socket connection;
  platform::ConnectTcp("127.0.0.1", port, &connection);
  return Exchange(std::move(connection), request, timeout);
}

std::string TalkLocal(const std::string& path, const std::string& request, std::chrono::milliseconds timeout) {
  platform::Socket connection;
  platform::ConnectLocal(path, &connection);
  return Exchange(std::move(connection), request, timeout);
}

std::string TalkLocalWithDescriptor(const std::string& path, const std::string& request, int fd) {
  platform::Socket connection;
  platform::ConnectLocal(path, &connection);
  return Exchange(std::move(connection), request, std::chrono::seconds(20), fd);
}

// Each chunk is its length in four bytes, highest first, and then the data: "hello" gives 0 0 0 5,
// the five letters and four zero bytes to close. Empty data gives the closing chunk alone. `chunk`
// must be above 0, or the loop would not advance.
std::string Chunks(const std::string& data, size_t chunk) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const std::string piece = data.substr(at, chunk);
    const uint32_t n = static_cast<uint32_t>(piece.size());
    out +=
        {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    out += piece;
  }
  out.append(4, '\0');
  return out;
}

}  // namespace qz::service::test
