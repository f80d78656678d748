// Putting new content in place of a scanned file, with every call of the file
// operations failing in turn: the original stays as it was or holds the whole
// new content, no temporary file is left, and the status names the step.
#include "rewrite/file_rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>

#include "fixtures/file_faults.h"
#include "fixtures/scratch_dir.h"
#include "platform/file_ops.h"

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

// Where the original lives and what else points at it.
struct Layout {
  bool hardLink = false;  // a second name for the original
};

void SweepRewrite(const fs::path& tempDir, const Layout& layout, const std::vector<FaultCase>& cases) {
  qz::ScratchDir dir;
  const std::wstring path = dir.File("infected.com");
  const std::string original = "infected original";
  const auto reset = [&] {
    fs::remove(fs::path(path));
    std::ofstream(fs::path(path), std::ios::binary) << original;
    if (layout.hardLink) {
      fs::remove(dir.path() / "other-name");
      fs::create_hard_link(fs::path(path), dir.path() / "other-name");
    }
  };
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
        // A temporary file stays only when it is the whole new content: it
        // could not be removed, or an in-place rewrite failed halfway.
        const bool copyKept = fs::exists(fs::path(g_lent));
        if (copyKept) {
          EXPECT_EQ(qz::ReadBytes(g_lent), "cleaned content");
          fs::remove(fs::path(g_lent));
        }
        const std::string now = qz::ReadBytes(path);
        if (status == kStatusOk) {
          EXPECT_EQ(now, "cleaned content");
        } else if (!copyKept) {
          EXPECT_EQ(now, original);
        }
        if (layout.hardLink) {
          EXPECT_EQ(qz::ReadBytes(dir.File("other-name")), now);
        }
        EXPECT_EQ(CountFiles(dir.path()), layout.hardLink ? 2u : 1u);
        reset();
      });
}

constexpr int kOpen = kStatusCannotOpen, kCreate = kStatusTempCreate, kTempRead = kStatusTempRead,
              kTempWrite = kStatusTempWrite, kWrite = kStatusWriteError;

TEST(RewriteFile, EachFailingCallLeavesTheOriginalOrTheWholeNewContent) {
  qz::ScratchDir temp;
  SweepRewrite(
      temp.path(), {},
      {
          // the original, then the temporary copy
          {"open", [] { qz::platform::g_FileOps.open = FailOpen; }, {kOpen, kCreate}},
          {"write", [] { qz::platform::g_FileOps.write = FailWriteHalfway; }, {kTempWrite, kTempWrite}},
          // a file that cannot take the original's identity: rewritten in place
          {"adopt_identity", [] { qz::platform::g_FileOps.adopt_identity = FailAdoptIdentity; }, {kStatusOk}},
          {"sync", [] { qz::platform::g_FileOps.sync = FailSync; }, {kTempWrite}},
          {"close", [] { qz::platform::g_FileOps.close = FailClose; }, {kTempWrite, kStatusOk}},
          {"replace", [] { qz::platform::g_FileOps.replace = FailReplace; }, {kStatusOk}},  // then in place
          {"remove", [] { qz::platform::g_FileOps.remove = FailRemove; }, {}},
      });
}

// A file with another name is rewritten in place, so that both names see the
// cleaned content; the copy goes only once that is flushed.
TEST(RewriteFile, EachFailingCallOfAnInPlaceRewrite) {
  qz::ScratchDir temp;
  SweepRewrite(
      temp.path(), {true},
      {
          // the original, the copy, the copy again to read it, the original to write it
          {"open", [] { qz::platform::g_FileOps.open = FailOpen; }, {kOpen, kCreate, kTempRead, kOpen}},
          {"read", [] { qz::platform::g_FileOps.read = FailRead; }, {kTempRead, kTempRead}},
          {"write", [] { qz::platform::g_FileOps.write = FailWriteHalfway; }, {kTempWrite, kTempWrite, kWrite}},
          {"truncate", [] { qz::platform::g_FileOps.truncate = FailTruncate; }, {kWrite}},
          {"sync", [] { qz::platform::g_FileOps.sync = FailSync; }, {kTempWrite, kWrite}},
          {"close", [] { qz::platform::g_FileOps.close = FailClose; }, {kTempWrite, kWrite, kStatusOk, kStatusOk}},
          {"adopt_identity", [] { qz::platform::g_FileOps.adopt_identity = FailAdoptIdentity; }, {}},
          {"replace", [] { qz::platform::g_FileOps.replace = FailReplace; }, {}},
          {"remove", [] { qz::platform::g_FileOps.remove = FailRemove; }, {kStatusOk}},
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
  const qz::ScratchDir shm_dir("/dev/shm");
  SweepRewrite(shm_dir.path(), {},
               {
                   // the original, the copy, the file beside (refused: rewritten in place)
                   {"open", [] { qz::platform::g_FileOps.open = FailOpen; }, {kOpen, kCreate, kStatusOk}},
                   {"write",
                    [] { qz::platform::g_FileOps.write = FailWriteHalfway; },
                    {kTempWrite, kTempWrite, kWrite, kWrite}},
                   {"adopt_identity",
                    [] { qz::platform::g_FileOps.adopt_identity = FailAdoptIdentity; },
                    {kStatusOk, kStatusOk}},
                   {"sync", [] { qz::platform::g_FileOps.sync = FailSync; }, {kTempWrite, kWrite}},
                   {"close", [] { qz::platform::g_FileOps.close = FailClose; }, {kTempWrite, kWrite, kStatusOk}},
                   {"replace", [] { qz::platform::g_FileOps.replace = FailReplace; }, {kStatusOk, kWrite}},
                   {"remove", [] { qz::platform::g_FileOps.remove = FailRemove; }, {kStatusOk}},
               });
}

}  // namespace
}  // namespace qze
