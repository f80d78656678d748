// Scale-out: three daemons on loopback behind HAProxy in TCP mode with a
// PING health check, many concurrent INSTREAM clients through it, one
// daemon killed during the load. Every client retries a request that ended
// without an answer, and every request ends with the right one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "platform/sockets.h"

namespace qz::service::test {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

const fs::path kHaproxy = "/usr/sbin/haproxy";

// A port of loopback that is free now (the kernel's choice).
uint16_t FreePort() {
  platform::Socket probe;
  uint16_t port = 0;
  platform::ListenTcp("127.0.0.1", 0, 1, &probe, &port);
  return port;
}

// HAProxy in the foreground, ended when the test ends, also on failure.
class Balancer {
 public:
  Balancer(qz::test::Sandbox& box, uint16_t port, const std::vector<uint16_t>& daemons) : port_(port) {
    std::string config =
        "global\n  maxconn 2000\n"
        "defaults\n  mode tcp\n  timeout connect 1s\n  timeout client 30s\n  timeout server 30s\n"
        "  retries 3\n  option redispatch\n"
        "frontend scan\n  bind 127.0.0.1:" +
        std::to_string(port) +
        "\n  default_backend daemons\n"
        "backend daemons\n  balance roundrobin\n  option tcp-check\n"
        "  tcp-check send PING\\n\n  tcp-check expect string PONG\n";
    for (size_t i = 0; i < daemons.size(); ++i) {
      config += "  server d" + std::to_string(i) + " 127.0.0.1:" + std::to_string(daemons[i]) +
                " check inter 200ms fall 1 rise 2\n";
    }
    const std::string path = (box.dir() / "haproxy.cfg").string();
    const std::string log = (box.dir() / "haproxy.log").string();
    box.Write("haproxy.cfg", config);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execl(kHaproxy.c_str(), kHaproxy.c_str(), "-db", "-f", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Balancer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Balancer(const Balancer&) = delete;
  Balancer& operator=(const Balancer&) = delete;
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

TEST(ScaleOut, ThreeDaemonsBehindHaproxyLoseNoRequestWhenOneIsKilled) {
  if (!fs::exists(kHaproxy)) GTEST_SKIP() << "haproxy is not installed";
  std::vector<std::unique_ptr<DaemonProcess>> daemons;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    daemons.push_back(std::make_unique<DaemonProcess>("MaxThreads 4\nMaxQueue 100\n", false));
    ASSERT_TRUE(daemons.back()->running());
    ports.push_back(daemons.back()->port());
  }
  qz::test::Sandbox box;
  Balancer balancer(box, FreePort(), ports);
  // Ready once every daemon has passed its health checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::string ping;
  for (int i = 0; i < 50 && ping != "PONG\0"s; ++i) {
    ping = TalkTcp(balancer.port(), "zPING\0"s, std::chrono::seconds(2));
    if (ping != "PONG\0"s) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ping, "PONG\0"s) << "HAProxy does not pass requests on";

  const std::string infected = "zINSTREAM\0"s + Chunks(std::string(100000, 'x') + kEicar + "\n");
  const std::string clean = "zINSTREAM\0"s + Chunks(std::string(100000, 'y'));
  constexpr int kClients = 24;
  constexpr int kRequests = 40;
  constexpr int kTries = 10;
  std::atomic<int> done{0}, wrong{0}, retried{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequests; ++i) {
        const bool bad = (c + i) % 2 == 0;
        const std::string expected = bad ? "stream: Eicar-Test-Signature FOUND\0"s : "stream: OK\0"s;
        std::string reply;
        for (int t = 0; t < kTries && reply != expected; ++t) {
          if (t > 0) {
            ++retried;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          reply = TalkTcp(balancer.port(), bad ? infected : clean, std::chrono::seconds(10));
        }
        if (reply != expected) ++wrong;
        ++done;
      }
    });
  }
  // One daemon dies a third of the way through.
  for (int i = 0; i < 600 && done < kClients * kRequests / 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  daemons[1]->Kill();
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong, 0) << retried << " requests retried";
  EXPECT_EQ(done, kClients * kRequests);
  // Each daemon served a share of the load.
  for (const auto& daemon : daemons) {
    EXPECT_GT(qz::test::Count(daemon->Log(), "stream: Eicar-Test-Signature FOUND\n"), 0u);
  }
  std::cout << "requests " << done << ", retried " << retried << "\n";
}

}  // namespace
}  // namespace qz::service::test
