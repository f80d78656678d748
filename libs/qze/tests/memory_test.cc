// The engine's initialisation under a tight address-space limit: a set of
// definitions that does not fit is out of memory (8), never damaged.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "engine_fixture.h"

namespace qz::test {
namespace {

// The bytes of address space the process holds now.
size_t AddressSpaceInUse() {
  size_t pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// CmdInit's result in a child process whose address space may grow by
// `margin` bytes beyond what it holds at the fork. The request is made
// before the fork: the child allocates nothing of its own.
int InitWithin(Engine* engine, qze::EngineInitRequest* request, size_t margin) {
  const pid_t pid = fork();
  if (pid == 0) {
    // What the parent freed is given back first, so the margin is what the
    // engine really gets.
    malloc_trim(0);
    const rlimit limit{AddressSpaceInUse() + margin, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    _exit(engine->Call(request, qze::CmdInit));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EngineInit, ASetThatDoesNotFitIntoMemoryIsOutOfMemoryNeverDamaged) {
#ifdef QZ_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any address-space limit and ends "
                  "the process when an allocation fails";
#endif
  ScratchDir dir;
  std::string bodies, hashes;
  for (int i = 0; i < 3000; ++i) {
    char digest[40];
    std::snprintf(digest, sizeof digest, "%08x%08x%08x%08x", i, i * 7u, i * 13u, i * 2654435761u);
    hashes += std::string(digest) + ":" + std::to_string(100 + i) + ":Test/Hash" + std::to_string(i) + "\n";
    char hex[40];
    std::snprintf(hex, sizeof hex, "%08x51a7e5c0%08x0badf00d", i * 2654435761u, i);
    bodies += "Test/Mem" + std::to_string(i) + ":0:*:" + hex + "\n";
  }
  // Compiled in a child, so that none of the compiler's freed memory is at
  // hand for the engine below.
  const pid_t compiler = fork();
  if (compiler == 0) _exit(CompileSet(dir, kTestMetadata, hashes, bodies, "set.vdf").empty() ? 0 : 1);
  int status = 1;
  waitpid(compiler, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::wstring set = dir.File("set.vdf");
  const wchar_t* files[] = {set.c_str(), nullptr};
  qze::EngineInitRequest request{};
  request.wVersion = qze::kEngineInitVersion;
  request.ppszVdfFiles = files;
  Engine engine;
  std::map<int, int> results;
  for (size_t margin = 4096; margin <= 256u * 1024 * 1024; margin += margin / 8) {
    ++results[InitWithin(&engine, &request, margin)];
  }
  EXPECT_GT(results[qze::kInitOutOfMemory], 0);
  EXPECT_GT(results[qze::kResultOk], 0);
  for (const auto& [result, count] : results) {
    EXPECT_TRUE(result == qze::kResultOk || result == qze::kInitOutOfMemory)
        << "result " << result << " " << count << "x";
  }
}

}  // namespace
}  // namespace qz::test
