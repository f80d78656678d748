/*
 * Checks a named path, scans the file or the files under the directory, and sends the result lines
 * through the caller's callback. For a directory, ScanPath first lists the whole tree, then works
 * through the list on the calling thread or, for MULTISCAN, shares it with helper threads through
 * an atomic counter. Outcomes are recorded before they are replied. Clean files in a directory get
 * no line of their own; one OK for the named path closes a full walk without findings.
 */
#include "tree_scan.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "stats.h"

namespace qz::service {
namespace {

std::string ErrorText(int err) { return platform::EncodeName(platform::SystemErrorText(err)); }

// The files of the tree under `root`, in walk order (entries of a
// directory sorted, its files before its subdirectories).
std::vector<std::wstring> ListTree(const std::wstring& root) {
  std::vector<std::wstring> files;
  // A stack of directories still to read, so a deep tree needs no recursion. The root must not be
  // empty, because dir.back() is read below; ScanPath has checked that.
  std::vector<std::wstring> directories{root};
  while (!directories.empty()) {
    const std::wstring dir = std::move(directories.back());
    directories.pop_back();
    const std::wstring base = dir.back() == L'/' ? dir : dir + L"/";
    platform::FindPtr handle;
    platform::FindData data;
    std::vector<std::wstring> subdirectories;
    for (int err = platform::FindFirst(base + L"*", &handle, &data); err == 0;
         err = platform::FindNext(handle.get(), &data)) {
      if (data.name == L"." || data.name == L"..") continue;
      if (data.kind == platform::EntryKind::kFile) files.push_back(base + data.name);
      if (data.kind == platform::EntryKind::kDirectory) subdirectories.push_back(base + data.name);
    }
    // Pushed in reverse, so the first subdirectory is walked first.
    for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it)
      directories.push_back(std::move(*it));
  }
  return files;
}

// MULTISCAN: the files are taken in turn by the connection's thread and by
// helpers on idle threads; the connection's thread returns once every file
// is done, so a helper that starts late finds nothing left.
struct SharedWalk {
  std::vector<std::wstring> files;
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::condition_variable allDone;
  size_t done = 0;
  bool found = false;
};

void TakeFiles(Daemon& daemon, const ObjectScanner& scanner, SharedWalk& walk, const ReplyLine& reply) {
  // The atomic increment gives an index to one thread only. A helper that starts late gets an
  // index past the end and uses neither scanner nor reply.
  for (size_t i = walk.next++; i < walk.files.size(); i = walk.next++) {
    const std::string name = platform::EncodeName(walk.files[i]);
    const ScanOutcome outcome = ScanObject(scanner, walk.files[i], false);
    RecordOutcome(daemon, name, outcome);
    if (!outcome.found.empty() || !outcome.error.empty()) ReplyOutcome(name, outcome, reply);
    // Counted only after the reply is sent: once done reaches the total, ScanParallel returns, and
    // what reply refers to may be gone.
    std::lock_guard<std::mutex> hold(walk.lock);
    walk.found = walk.found || !outcome.found.empty();
    if (++walk.done == walk.files.size()) walk.allDone.notify_all();
  }
}

bool ScanParallel(Daemon& daemon, const ObjectScanner& scanner, std::vector<std::wstring> files,
                  const ReplyLine& reply) {
  auto walk = std::make_shared<SharedWalk>();
  walk->files = std::move(files);
  // The calling thread works too, hence one less: 8 threads and 3 files give 2 helpers. An empty
  // list gives -1, so no helper is posted and the wait below ends at once.
  const int helpers = std::min<int>(daemon.queue->threads(), static_cast<int>(walk->files.size())) - 1;
  for (int i = 0; i < helpers; ++i) {
    // The helper shares ownership of the walk because it may start after this function has
    // returned.
    if (!daemon.queue->PostHelper([&daemon, scanner, walk, reply] { TakeFiles(daemon, scanner, *walk, reply); })) {
      break;
    }
  }
  TakeFiles(daemon, scanner, *walk, reply);
  std::unique_lock<std::mutex> hold(walk->lock);
  walk->allDone.wait(hold, [&] { return walk->done == walk->files.size(); });
  return walk->found;
}

}  // namespace

void ReplyOutcome(const std::string& name, const ScanOutcome& outcome, const ReplyLine& reply) {
  if (!outcome.error.empty()) {
    reply(name + ": " + outcome.error + ". ERROR");
  } else if (outcome.found.empty()) {
    reply(name + ": OK");
  } else {
    for (const std::string& found : outcome.found) reply(name + ": " + found + " FOUND");
  }
}

void ScanPath(Daemon& daemon, const std::string& path, PathMode mode, const ReplyLine& reply) {
  const std::wstring wide = platform::DecodeName(path);
  if (wide.empty() || wide[0] != L'/') {
    reply(path + ": File path check failure: the path is not absolute. ERROR");
    return;
  }
  uint32_t attributes = 0;
  platform::EntryKind kind = platform::EntryKind::kOther;
  if (int err = platform::GetFileAttributes(wide, &attributes, &kind)) {
    reply(path + ": File path check failure: " + ErrorText(err) + ". ERROR");
    return;
  }
  if (kind == platform::EntryKind::kOther) {
    reply(path + ": Not supported file type. ERROR");
    return;
  }
  // Taken once, so a reload during the walk does not mix two definition sets.
  const ObjectScanner scanner = daemon.Scanner();
  const bool allMatches = mode == PathMode::kAllMatches;
  if (kind == platform::EntryKind::kFile) {
    const ScanOutcome outcome = ScanObject(scanner, wide, allMatches);
    RecordOutcome(daemon, path, outcome);
    ReplyOutcome(path, outcome, reply);
    return;
  }
  std::vector<std::wstring> files = ListTree(wide);
  if (mode == PathMode::kParallel) {
    if (!ScanParallel(daemon, scanner, std::move(files), reply)) reply(path + ": OK");
    return;
  }
  bool found = false;
  for (const std::wstring& file : files) {
    // A stop ends the walk without a closing line.
    if (daemon.fStopping) return;
    const std::string name = platform::EncodeName(file);
    const ScanOutcome outcome = ScanObject(scanner, file, allMatches);
    RecordOutcome(daemon, name, outcome);
    if (outcome.found.empty() && outcome.error.empty()) continue;
    ReplyOutcome(name, outcome, reply);
    if (outcome.found.empty()) continue;
    found = true;
    // SCAN and ALLMATCHSCAN end at the first file with a finding; a file that only failed does not
    // end the walk.
    if (mode != PathMode::kContinue) return;
  }
  // An empty directory is answered by this line too.
  if (!found) reply(path + ": OK");
}

}  // namespace qz::service
