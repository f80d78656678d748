// parallel_read: the floor of a scan of many files on many cores. Threads
// take the files of a list one at a time and read each whole into a buffer
// of their own, looking at one byte of every page, so the kernel's copy and
// the page-cache lookups are paid as a scanner pays them and nothing more.
//   parallel_read [THREADS] < LIST    (one path per line; THREADS default: the processors)
// Prints the files and bytes read and the files that could not be opened.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr size_t kPageSize = 4096;

struct Totals {
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> checksum{0};
};

void ReadFiles(const std::vector<std::string>& paths, Totals* totals) {
  std::vector<unsigned char> buffer(kBufferSize);
  uint64_t bytes = 0, failed = 0, checksum = 0;
  for (size_t i; (i = totals->next.fetch_add(1)) < paths.size();) {
    int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ++failed;
      continue;
    }
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
      for (ssize_t at = 0; at < got; at += kPageSize) checksum += buffer[at];
      bytes += static_cast<uint64_t>(got);
    }
    if (got < 0) ++failed;
    close(fd);
  }
  totals->bytes += bytes;
  totals->failed += failed;
  // Published so the compiler keeps the page reads.
  totals->checksum += checksum;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads =
      argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  std::vector<std::string> paths;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) paths.push_back(line);
  Totals totals;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(ReadFiles, std::cref(paths), &totals);
  for (auto& thread : pool) thread.join();
  std::printf("%zu files, %llu bytes, %llu not read (checksum %llu)\n", paths.size(),
              static_cast<unsigned long long>(totals.bytes.load()),
              static_cast<unsigned long long>(totals.failed.load()),
              static_cast<unsigned long long>(totals.checksum.load()));
  return totals.failed ? 1 : 0;
}
