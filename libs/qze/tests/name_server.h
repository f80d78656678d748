// A name server for the update command's tests: UDP on 127.0.0.1 (a free
// port), answering a query for the TXT record of one name with the text
// given, and every other query with "no such name". It counts the queries
// and stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qz::test {

class NameServer {
 public:
  NameServer(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~NameServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  void SetText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
  }
  int Queries() const { return queries_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 12) continue;
      ++queries_;
      const std::string reply = Answer(std::string(reinterpret_cast<char*>(query), static_cast<size_t>(n)));
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  // The name of a query's question in dotted form, and where the question
  // ends (after its type and class); npos when it is not one.
  static size_t ReadQuestion(const std::string& query, std::string* name, uint16_t* type) {
    size_t at = 12;
    name->clear();
    while (at < query.size() && query[at] != 0) {
      const size_t label = static_cast<unsigned char>(query[at]);
      if (label > 63 || at + 1 + label > query.size()) return std::string::npos;
      *name += (name->empty() ? "" : ".") + query.substr(at + 1, label);
      at += 1 + label;
    }
    if (at + 5 > query.size()) return std::string::npos;
    *type = static_cast<uint16_t>(static_cast<unsigned char>(query[at + 1]) << 8 |
                                  static_cast<unsigned char>(query[at + 2]));
    return at + 5;
  }

  std::string Answer(const std::string& query) {
    std::string name;
    uint16_t type = 0;
    const size_t end = ReadQuestion(query, &name, &type);
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text = text_;
    }
    const bool known = end != std::string::npos && name == name_ && type == 16 && !text.empty();
    // Header: the query's id, a response (recursion available), rcode 0 or
    // 3 (no such name), one question, one answer or none.
    std::string reply = query.substr(0, 2);
    reply += known ? std::string("\x81\x80", 2) : std::string("\x81\x83", 2);
    reply += std::string("\x00\x01\x00", 3) + (known ? '\x01' : '\x00') + std::string(4, '\0');
    if (end == std::string::npos) return reply;
    reply += query.substr(12, end - 12);
    if (!known) return reply;
    // The answer: a pointer to the question's name, TXT, IN, a minute,
    // then the text as strings of at most 255 bytes.
    std::string data;
    for (size_t at = 0; at < text.size(); at += 255) {
      const std::string piece = text.substr(at, 255);
      data += static_cast<char>(piece.size()) + piece;
    }
    reply += std::string("\xc0\x0c\x00\x10\x00\x01\x00\x00\x00\x3c", 10);
    reply += static_cast<char>(data.size() >> 8);
    reply += static_cast<char>(data.size() & 0xff);
    return reply + data;
  }

  std::string name_;
  std::mutex mutex_;
  std::string text_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

}  // namespace qz::test
