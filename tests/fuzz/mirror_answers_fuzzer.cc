// The update command's side of a mirror's answers: the input is what a
// server on 127.0.0.1 sends back (status line, fields, body), whole, to
// each request of a header fetch and of a download.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "update/mirror_client.h"

namespace {

qz::platform::Socket listener;
uint16_t port = 0;
std::mutex answer_mutex;
std::string answer;
std::string download_path;

void Serve() {
  for (;;) {
    size_t ready = 0;
    if (qz::platform::WaitReadable({listener.fd()}, -1, &ready) != 0) continue;
    qz::platform::Socket connection;
    if (qz::platform::AcceptConnection(listener.fd(), &connection) != 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      size_t got = 0;
      std::vector<int> passed;
      if (qz::platform::ReceiveWithin(connection.fd(), buffer, sizeof buffer, 1000, &got, &passed, 0) != 0 ||
          got == 0) {
        break;
      }
      request.append(buffer, got);
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(answer_mutex);
      reply = answer;
    }
    qz::platform::SendAll(connection.fd(), reply.data(), reply.size(), 1000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qz::platform::ListenTcp("127.0.0.1", 0, 16, &listener, &port);
  const char* tmp = std::getenv("TMPDIR");
  download_path = std::string(tmp ? tmp : "/tmp") + "/qz_fuzz_mirror_" + std::to_string(getpid());
  std::thread(Serve).detach();
  std::atexit([] {
    std::remove(download_path.c_str());
    std::remove((download_path + ".part").c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(answer_mutex);
    answer.assign(reinterpret_cast<const char*>(data), size);
  }
  qze::update::MirrorSettings settings;
  settings.connectSeconds = 2;
  settings.stallSeconds = 1;
  settings.totalSeconds = 2;
  settings.maxBytes = 1 << 16;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.cvd";
  std::string head;
  qze::update::FetchHead(url, 512, &head, settings);
  std::remove((download_path + ".part").c_str());
  qze::update::Download(url, download_path, settings);
  return 0;
}
