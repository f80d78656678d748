#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/errors.h"

namespace qz::platform {
namespace {

int LastError() { return ErrorFromErrno(errno); }

// sockaddr_un for `path`; false when the path does not fit.
bool LocalAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// A socket file under `path` that nobody answers on any more.
bool IsStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  Socket probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.IsOpen()) return false;
  return connect(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
         errno == ECONNREFUSED;
}

// Milliseconds left before `deadline` (a monotonic millisecond count).
int MillisecondsLeft(int64_t deadline) {
  const int64_t left = deadline - MonotonicMilliseconds();
  return left <= 0 ? 0 : static_cast<int>(left);
}

int WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, timeoutMs);
    if (n > 0) return 0;
    if (n == 0) return kErrTimeout;
    if (errno != EINTR) return LastError();
  }
}

void TakeDescriptors(msghdr* message, std::vector<int>* passed, size_t maxPassed) {
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* data = CMSG_DATA(c);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, data + i * sizeof fd, sizeof fd);
      if (passed != nullptr && passed->size() < maxPassed) {
        passed->push_back(fd);
      } else {
        close(fd);
      }
    }
  }
}

// The socket address of a numeric IPv4 or IPv6 `address` and `port`; its
// length, or 0 when `address` is neither.
socklen_t TcpAddress(const std::string& address, uint16_t port, sockaddr_storage* storage) {
  *storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof *v4;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof *v6;
  }
  return 0;
}

}  // namespace

Socket::~Socket() { Close(); }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int ListenLocal(const std::string& path, unsigned mode, int backlog, Socket* listener) {
  sockaddr_un address;
  if (!LocalAddress(path, &address)) return kErrFilenameTooLong;
  if (IsStaleSocket(path, address)) unlink(path.c_str());
  Socket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsOpen()) return LastError();
  // The socket file is made with no access at all and opened up to `mode`
  // once it exists, so nobody connects before the mode is in force.
  const mode_t previous = umask(0777);
  const int bound = bind(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindErrno = errno;
  umask(previous);
  if (bound != 0) return bindErrno == EADDRINUSE ? kErrAlreadyExists : ErrorFromErrno(bindErrno);
  if (chmod(path.c_str(), mode) != 0 || listen(s.fd(), backlog) != 0) {
    const int err = LastError();
    unlink(path.c_str());
    return err;
  }
  *listener = std::move(s);
  return 0;
}

int ListenTcp(const std::string& address, uint16_t port, int backlog, Socket* listener, uint16_t* boundPort) {
  sockaddr_storage storage;
  const socklen_t length = TcpAddress(address, port, &storage);
  if (length == 0) return kErrInvalidParameter;
  Socket s(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsOpen()) return LastError();
  const int on = 1;
  setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (storage.ss_family == AF_INET6) setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&storage), length) != 0 || listen(s.fd(), backlog) != 0) {
    return errno == EADDRINUSE ? kErrAlreadyExists : LastError();
  }
  if (boundPort != nullptr) {
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(s.fd(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
    *boundPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                  : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  }
  *listener = std::move(s);
  return 0;
}

std::vector<Socket> InheritedListeners() {
  // The descriptors from 3 on, as many as LISTEN_FDS says, when LISTEN_PID
  // names this process (the service manager's convention).
  std::vector<Socket> out;
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr || std::strtol(pid, nullptr, 10) != getpid()) return out;
  const long count = std::strtol(fds, nullptr, 10);
  for (long i = 0; i < count && i < 64; ++i) {
    const int fd = 3 + static_cast<int>(i);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    out.emplace_back(fd);
  }
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  return out;
}

bool IsLocalSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_UNIX;
}

bool PeerUserId(int fd, uint32_t* uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  *uid = credentials.uid;
  return true;
}

int WaitReadable(const std::vector<int>& fds, int timeoutMs, size_t* ready) {
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  const int64_t deadline = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    const int n = poll(polls.data(), polls.size(), timeoutMs < 0 ? -1 : MillisecondsLeft(deadline));
    if (n == 0) return kErrTimeout;
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    for (size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].revents != 0) {
        *ready = i;
        return 0;
      }
    }
  }
}

int AcceptConnection(int listener, Socket* connection) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR ? kErrTimeout
                                                                                              : LastError();
  }
  *connection = Socket(fd);
  return 0;
}

int ReceiveWithin(int fd, void* buffer, size_t size, int timeoutMs, size_t* got, std::vector<int>* passed,
                  size_t maxPassed) {
  *got = 0;
  const int64_t deadline = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    iovec io{buffer, size};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n >= 0) {
      TakeDescriptors(&message, passed, maxPassed);
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
    if (int err = WaitFor(fd, POLLIN, MillisecondsLeft(deadline))) return err;
  }
}

int SendAll(int fd, const void* data, size_t size, int timeoutMs) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
    if (int err = WaitFor(fd, POLLOUT, timeoutMs)) return err;
  }
  return 0;
}

int SendWithDescriptor(int fd, const void* data, size_t size, int passed) {
  iovec io{const_cast<void*>(data), size};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
  return sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size) ? 0 : LastError();
}

int ConnectLocal(const std::string& path, Socket* connection) {
  sockaddr_un address;
  if (!LocalAddress(path, &address)) return kErrFilenameTooLong;
  Socket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsOpen()) return LastError();
  if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return LastError();
  *connection = std::move(s);
  return 0;
}

int ConnectTcp(const std::string& address, uint16_t port, Socket* connection) {
  sockaddr_storage storage;
  const socklen_t length = TcpAddress(address, port, &storage);
  if (length == 0) return kErrInvalidParameter;
  Socket s(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsOpen()) return LastError();
  if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return LastError();
  *connection = std::move(s);
  return 0;
}

void CloseAfterReply(Socket* connection, int waitMs) {
  if (!connection->IsOpen()) return;
  shutdown(connection->fd(), SHUT_WR);
  const int64_t deadline = MonotonicMilliseconds() + waitMs;
  char buffer[4096];
  for (int i = 0; i < 256; ++i) {
    const ssize_t n = recv(connection->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    if (n < 0 && WaitFor(connection->fd(), POLLIN, MillisecondsLeft(deadline)) != 0) break;
  }
  connection->Close();
}

bool IsRegularFileDescriptor(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

int MakeWakePipe(WakePipe* wake) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return LastError();
  wake->readEnd = Socket(fds[0]);
  wake->writeEnd = Socket(fds[1]);
  return 0;
}

void Wake(int writeEnd) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(writeEnd, &byte, 1);
  errno = saved;
}

void DrainWake(int readEnd) {
  char buffer[64];
  while (read(readEnd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace qz::platform
