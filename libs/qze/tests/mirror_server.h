// A mirror for the update command's tests: an HTTP server on 127.0.0.1 (a
// free port) serving files from memory, with range requests, 404 for what
// it lacks, and faults on request: a file cut off mid-way (the connection
// closes after its first half), and a pause between pieces to make a
// download slow. One request a connection; it stops when destroyed. Given
// a certificate and its key it speaks HTTPS instead.
#pragma once

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace qz::test {

class MirrorServer {
 public:
  MirrorServer() : MirrorServer(nullptr, nullptr) {}
  // HTTPS with `certificate` and `key` (the server keeps references).
  MirrorServer(X509* certificate, EVP_PKEY* key) {
    if (certificate) {
      tls_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(tls_, certificate);
      SSL_CTX_use_PrivateKey(tls_, key);
    }
    qz::platform::ListenTcp("127.0.0.1", 0, 16, &listener_, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~MirrorServer() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(tls_);
  }
  MirrorServer(const MirrorServer&) = delete;
  MirrorServer& operator=(const MirrorServer&) = delete;

  std::string Url() const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
  }

  void Put(const std::string& name, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = content;
  }
  void Remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(name);
  }
  // The next whole answers with `name` stop after half of what they would
  // send (range requests are answered whole).
  void CutOff(const std::string& name, bool cut) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut) {
      cut_.insert(name);
    } else {
      cut_.erase(name);
    }
  }
  // A pause after each piece of 512 bytes.
  void SlowDown(std::chrono::milliseconds pause) { pause_ms_ = static_cast<int>(pause.count()); }

  // The requests answered so far, "GET /name bytes=..." each ("proxied GET
  // ..." when asked as a proxy).
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      size_t ready = 0;
      if (qz::platform::WaitReadable({listener_.fd()}, 50, &ready) != 0) continue;
      qz::platform::Socket connection;
      if (qz::platform::AcceptConnection(listener_.fd(), &connection) != 0) continue;
      Connection c{connection.fd(), nullptr};
      if (tls_ && !StartTls(&c)) continue;
      Answer(c);
      if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
      }
    }
  }

  struct Connection {
    int fd;
    SSL* ssl;  // null for plain HTTP
  };

  // The handshake, on a blocking socket whose reads and writes give up
  // after 2 s. False when the client refused it (a certificate it does not
  // trust, say).
  bool StartTls(Connection* c) {
    fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) & ~O_NONBLOCK);
    const timeval limit{2, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    c->ssl = SSL_new(tls_);
    SSL_set_fd(c->ssl, c->fd);
    if (SSL_accept(c->ssl) == 1) return true;
    SSL_free(c->ssl);
    c->ssl = nullptr;
    return false;
  }

  // Some bytes of the request: false at its end or on a timeout.
  bool Receive(const Connection& c, char* buffer, size_t size, size_t* got) {
    if (c.ssl) {
      const int n = SSL_read(c.ssl, buffer, static_cast<int>(size));
      *got = n > 0 ? static_cast<size_t>(n) : 0;
      return n > 0;
    }
    std::vector<int> passed;
    return qz::platform::ReceiveWithin(c.fd, buffer, size, 100, got, &passed, 0) == 0;
  }

  // Reads the request head, at most 8 KiB and 2 s.
  std::string ReadRequest(const Connection& c) {
    std::string request;
    char buffer[1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192 &&
           std::chrono::steady_clock::now() < deadline && !stop_) {
      size_t got = 0;
      if (!Receive(c, buffer, sizeof buffer, &got)) {
        if (c.ssl) break;
        continue;
      }
      if (got == 0) break;
      request.append(buffer, got);
    }
    return request;
  }

  void Answer(const Connection& fd) {
    const std::string request = ReadRequest(fd);
    const size_t space = request.find(' '), space2 = request.find(' ', space + 1);
    if (space == std::string::npos || space2 == std::string::npos) return;
    std::string target = request.substr(space + 1, space2 - space - 1);
    // Asked as a proxy: the whole address.
    const bool proxied = target.starts_with("http://");
    if (proxied) target = target.substr(target.find('/', 7));
    const std::string name = target.substr(1);
    uint64_t from = 0;
    std::string range;
    if (const size_t at = request.find("\r\nRange: bytes="); at != std::string::npos) {
      range = request.substr(at + 15, request.find("\r\n", at + 15) - at - 15);
      from = std::stoull(range);
    }
    std::string content;
    bool found = false, cut = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::string(proxied ? "proxied " : "") + "GET /" + name +
                          (range.empty() ? "" : " bytes=" + range));
      if (auto it = files_.find(name); it != files_.end()) {
        found = true;
        content = it->second;
      }
      cut = cut_.count(name) > 0 && range.empty();
    }
    if (!found) {
      Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (from >= content.size() && !content.empty()) {
      Send(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    uint64_t to = content.size();
    if (const size_t dash = range.find('-'); dash != std::string::npos && dash + 1 < range.size()) {
      to = std::min<uint64_t>(to, std::stoull(range.substr(dash + 1)) + 1);
    }
    const std::string body = content.substr(from, to - from);
    std::string head = range.empty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    if (!range.empty()) {
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
              std::to_string(content.size()) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!Send(fd, head)) return;
    const size_t end = cut ? body.size() / 2 : body.size();
    for (size_t at = 0; at < end && !stop_; at += 512) {
      if (!Send(fd, body.substr(at, std::min<size_t>(512, end - at)))) return;
      if (pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
    }
  }

  bool Send(const Connection& c, const std::string& data) {
    if (c.ssl) return data.empty() || SSL_write(c.ssl, data.data(), static_cast<int>(data.size())) > 0;
    return qz::platform::SendAll(c.fd, data.data(), data.size(), 2000) == 0;
  }

  qz::platform::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> pause_ms_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> cut_;
  std::vector<std::string> requests_;
  SSL_CTX* tls_ = nullptr;
  std::thread thread_;
};

}  // namespace qz::test
