// Stream sockets as the scan service uses them: listening on a local socket
// and on TCP, taking listeners handed over by the service manager, waiting
// with a deadline, reading with descriptors passed alongside the bytes, and
// writing whole replies. Calls return 0 or an error number of
// platform/errors.h (kErrTimeout when a wait ran out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::platform {

// A socket descriptor that closes itself.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

// Listens on the local socket `path` with permissions `mode`. A socket file
// left behind by a daemon that is gone is replaced; a socket that answers,
// or any other file under the name, is not (kErrAlreadyExists).
int ListenLocal(const std::string& path, unsigned mode, int backlog, Socket* listener);
// Listens on TCP `address` (a numeric IPv4 or IPv6 address) and `port` (0:
// a free port, given back in *boundPort).
int ListenTcp(const std::string& address, uint16_t port, int backlog, Socket* listener, uint16_t* boundPort);
// The listening sockets that the service manager passed to this process
// (LISTEN_PID, LISTEN_FDS), each marked close-on-exec; none otherwise.
std::vector<Socket> InheritedListeners();
// True for a local (AF_UNIX) socket, where descriptors can be passed.
bool IsLocalSocket(int fd);
// The peer's user id on a local socket; false elsewhere.
bool PeerUserId(int fd, uint32_t* uid);

// Waits until one of `fds` can be read; *ready gets the index of the first
// that can. kErrTimeout after `timeoutMs` (negative: no limit).
int WaitReadable(const std::vector<int>& fds, int timeoutMs, size_t* ready);
// Takes one connection from a listener that WaitReadable reported; kErrTimeout
// when another thread or the peer took it back first.
int AcceptConnection(int listener, Socket* connection);

// Reads up to `size` bytes, waiting at most `timeoutMs`. *got is 0 when the
// peer closed. Descriptors passed with the bytes are appended to
// *passed (the caller owns them); beyond `maxPassed` they are closed.
int ReceiveWithin(int fd, void* buffer, size_t size, int timeoutMs, size_t* got, std::vector<int>* passed,
                  size_t maxPassed);
// Writes all `size` bytes, each wait for room at most `timeoutMs`.
int SendAll(int fd, const void* data, size_t size, int timeoutMs);
// Sends `data` with the descriptor `passed` attached (a local socket).
int SendWithDescriptor(int fd, const void* data, size_t size, int passed);
// Connects to a local socket or to TCP `address`:`port`, for clients.
int ConnectLocal(const std::string& path, Socket* connection);
int ConnectTcp(const std::string& address, uint16_t port, Socket* connection);
// Ends a connection after its last reply: the write side is shut first, and
// what the peer sends until it closes too (at most `waitMs`) is read and
// dropped, so the peer reads the reply and the end instead of a reset.
void CloseAfterReply(Socket* connection, int waitMs);
// Whether a descriptor received from a peer is a regular file: a pipe, a
// socket or a device could keep a reader waiting for as long as the peer
// likes.
bool IsRegularFileDescriptor(int fd);
// Closes a descriptor received from a peer.
void CloseDescriptor(int fd);

// A pipe whose write end may be written from a signal handler, to wake a
// thread that waits in WaitReadable on its read end.
struct WakePipe {
  Socket readEnd;
  Socket writeEnd;
};
int MakeWakePipe(WakePipe* pipe);
// Async-signal-safe: one byte into the pipe (a full pipe wakes already).
void Wake(int writeEnd);
// Empties the read end.
void DrainWake(int readEnd);

}  // namespace qz::platform
