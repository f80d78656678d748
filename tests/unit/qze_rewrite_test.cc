// Putting new content in place of a scanned file, with every call of the file
// operations failing in turn: the original stays as it was or holds the whole
// new content, no temporary file is left, and the status names the step.
#include "file_rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>

#include "platform/file_ops.h"
#include "unit/file_faults.h"
#include "unit/scratch_dir.h"

namespace qze {
namespace {

namespace fs = std::filesystem;
using namespace qz::file_faults;

std::wstring g_lent;  // the temporary name the callback hands out

int LendName(uint32_t type, EngineRequest* request, void*) {
  if (type == CbTempName) {
    auto* name = new wchar_t[g_lent.size() + 1];
    std::wmemcpy(name, g_lent.c_str(), g_lent.size() + 1);
    request->pszTempName = name;
    return kCallbackOk;
  }
  if (type == CbFreeTempName) {
    delete[] request->pszTempName;
    request->pszTempName = nullptr;
    return kCallbackOk;
  }
  return kCallbackFailed;
}

// The new content in two writes, as a repair copies pieces of the original.
RewriteFailure WriteCleaned(qz::platform::File* out) {
  for (const char* piece : {"cleaned ", "content"}) {
    if (int err = out->Write(piece, std::strlen(piece))) return RewriteError(kStatusTempWrite, err);
  }
  return {};
}

size_t CountFiles(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

void SweepRewrite(const fs::path& tempDir, const std::vector<FaultCase>& cases) {
  qz::ScratchDir dir;
  const std::wstring path = dir.File("infected.com");
  const std::string original = "infected original";
  const auto reset = [&] { std::ofstream(fs::path(path), std::ios::binary) << original; };
  reset();
  g_lent = (tempDir / "QZ00010001.QZ$").wstring();
  wchar_t own[] = L"own";
  SweepFaults(
      cases, kStatusOk,
      [&] {
        EngineRequest request{};
        request.pszPath = path.c_str();
        request.pszTempName = own;
        const uint16_t status = RewriteFile(path, LendName, &request, WriteCleaned);
        EXPECT_EQ(request.pszTempName, own);
        return int{status};
      },
      [&](int status) {
        EXPECT_EQ(qz::ReadBytes(path), status == kStatusOk ? "cleaned content" : original);
        EXPECT_EQ(CountFiles(dir.path()), 1u);
        // Only a temporary file that could not be removed stays, and it is whole.
        if (fs::exists(fs::path(g_lent))) {
          EXPECT_EQ(qz::ReadBytes(g_lent), "cleaned content");
          fs::remove(fs::path(g_lent));
        }
        reset();
      });
}

TEST(RewriteFile, EachFailingCallLeavesTheOriginalOrTheWholeNewContent) {
  qz::ScratchDir temp;
  const int kCreate = kStatusTempCreate, kTempWrite = kStatusTempWrite, kWrite = kStatusWriteError;
  SweepRewrite(temp.path(), {
      {"open", [] { qz::platform::g_FileOps.open = FailOpen; }, {kCreate}},
      {"write", [] { qz::platform::g_FileOps.write = FailWriteHalfway; }, {kTempWrite, kTempWrite}},
      {"sync", [] { qz::platform::g_FileOps.sync = FailSync; }, {kTempWrite}},
      {"close", [] { qz::platform::g_FileOps.close = FailClose; }, {kTempWrite}},
      {"replace", [] { qz::platform::g_FileOps.replace = FailReplace; }, {kWrite}},
      {"remove", [] { qz::platform::g_FileOps.remove = FailRemove; }, {}},
  });
}

// A temporary directory on another file system: the content is written
// again beside the original, and each of those calls fails in turn as well.
TEST(RewriteFile, EachFailingCallThroughAFileBesideTheOriginal) {
  struct stat shm, tmp;
  if (stat("/dev/shm", &shm) != 0 || stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system for temporary files";
  }
  char pattern[] = "/dev/shm/qz-rewrite-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const int kCreate = kStatusTempCreate, kTempWrite = kStatusTempWrite, kWrite = kStatusWriteError;
  SweepRewrite(pattern, {
      {"open", [] { qz::platform::g_FileOps.open = FailOpen; }, {kCreate, kWrite}},
      {"write", [] { qz::platform::g_FileOps.write = FailWriteHalfway; },
       {kTempWrite, kTempWrite, kWrite, kWrite}},
      {"sync", [] { qz::platform::g_FileOps.sync = FailSync; }, {kTempWrite, kWrite}},
      {"close", [] { qz::platform::g_FileOps.close = FailClose; }, {kTempWrite, kWrite}},
      {"replace", [] { qz::platform::g_FileOps.replace = FailReplace; }, {kWrite, kWrite}},
      {"remove", [] { qz::platform::g_FileOps.remove = FailRemove; }, {kStatusOk}},
  });
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace qze
