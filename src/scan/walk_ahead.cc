#include "scan/walk_ahead.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/run_settings.h"
#include "engine/scan_ahead.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "scan/detection.h"
#include "scan/selection.h"

namespace qz {
namespace {

// Directories listed ahead that the walk has not reached yet, each holding
// its directory open: a quarter of the descriptors the process may have
// open, from 8 to 512. Where directories hold a file or two each, the
// workers have work only as far ahead as the walk is listed. A run whose
// findings may change files drops its listings ahead at every finding and
// lists them again, so it looks no further ahead than 32.
size_t MaxListingsAhead() {
  constexpr size_t kFewest = 8;
  constexpr size_t kMost = 512;
  constexpr size_t kMostWithActions = 32;
  const std::optional<uint64_t> limit = platform::OpenFileLimit();
  const size_t most = ActionsMayChangeFiles() ? kMostWithActions : kMost;
  if (!limit) return most;
  return static_cast<size_t>(std::clamp<uint64_t>(*limit / 4, kFewest, most));
}

// Right after a discard: the files the walk looks ahead, and the files
// right after the walk's own that are not queued for the workers.
constexpr size_t kReachAfterDiscard = 16;
constexpr size_t kInlineAfterDiscard = 8;

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

using Names = std::shared_ptr<const std::vector<std::wstring>>;

// A directory listed ahead whose subdirectories the walk has still to enter.
struct Frame {
  std::wstring path;  // ending in '/'
  Names subdirs;
  size_t next = 0;  // the subdirectory entered next
};

struct Listed {
  std::wstring path;  // ending in '/'
  int error = 0;      // of the listing
  platform::FindPtr handle;
  platform::FindData first;
  platform::DirectoryPtr directory;
  std::vector<std::wstring> files;  // its selected files, in listing order
  // Where the walk stands once it has listed this directory: the frames of
  // the directories whose subdirectories are still to come, this one's last.
  std::vector<Frame> after;
};

class WalkAhead {
 public:
  void Start(const std::wstring& top) {
    *this = WalkAhead();
    depth_ = ScanAheadDepth();
    if (depth_ == 0) return;
    active_ = true;
    reach_ = depth_;
    maxListings_ = MaxListingsAhead();
    flags_ = ScanFlags();
    generation_ = ScanAheadGeneration();
    root_ = top;
    rootPending_ = true;
  }

  void Stop() { *this = WalkAhead(); }

  int Take(const std::wstring& dir, platform::FindPtr* handle, platform::FindData* first) {
    if (!active_) return -1;
    if (haveCurrent_) Resync(current_.files.size());
    if (ahead_.empty()) ListNext();
    if (ahead_.empty() || ahead_.front().path != dir) {
      // The walk went where the listings ahead did not: they are of no use.
      Stop();
      DiscardScanAhead();
      return -1;
    }
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    haveCurrent_ = true;
    walkFile_ = 0;
    if (queueDir_ > 0) {
      --queueDir_;
    } else {
      queueFile_ = 0;
    }
    *handle = std::move(current_.handle);
    *first = current_.first;
    Fill();
    return current_.error;
  }

  void BeforeFile(const std::wstring& name) {
    if (!active_ || !haveCurrent_) return;
    // The walk handles the selected files in listing order.
    while (walkFile_ < current_.files.size() && current_.files[walkFile_] != name) ++walkFile_;
    Resync(walkFile_);
    if (reach_ < depth_) ++reach_;
    Fill();
  }

 private:
  // After a discard: the listings ahead are dropped and made again, and the
  // files from the walk's file `from` on are queued again.
  void Resync(size_t from) {
    if (generation_ == ScanAheadGeneration()) return;
    generation_ = ScanAheadGeneration();
    // What was ahead is done again: from here the walk looks only a few
    // files ahead, one more with each file it handles, so a tree with many
    // findings to act on wastes at most about as many scans as it makes.
    reach_ = std::min(depth_, kReachAfterDiscard);
    ahead_.clear();
    frames_ = current_.after;
    queueDir_ = 0;
    // The next few files the main thread scans itself: a worker woken for
    // them would answer later than that.
    queueFile_ = std::min(from + kInlineAfterDiscard, current_.files.size());
  }

  // Lists the directory that follows in walk order: depth first, each
  // directory's subdirectories in listing order. False when the walk has no
  // further directory.
  bool ListNext() {
    if (descriptorsOut_) return false;
    std::wstring path;
    if (rootPending_) {
      path = root_;
      rootPending_ = false;
    } else {
      while (!frames_.empty() && frames_.back().next == frames_.back().subdirs->size()) frames_.pop_back();
      if (frames_.empty()) return false;
      Frame& frame = frames_.back();
      path = frame.path + (*frame.subdirs)[frame.next++] + L'/';
    }
    Listed listed = List(std::move(path));
    if (listed.error == platform::kErrTooManyOpenFiles) {
      // Out of descriptors: that is no answer for the directory. Nothing
      // more is listed ahead, and the walk lists it itself when it gets there.
      descriptorsOut_ = true;
      return false;
    }
    ahead_.push_back(std::move(listed));
    return true;
  }

  Listed List(std::wstring path) {
    Listed listed;
    listed.path = std::move(path);
    listed.error = platform::FindFirst(listed.path + L"*.*", &listed.handle, &listed.first);
    if (listed.error == 0) {
      listed.directory = platform::ListingDirectory(listed.handle.get());
      auto subdirs = std::make_shared<std::vector<std::wstring>>();
      platform::FindData data = listed.first;
      do {
        if (data.kind == platform::EntryKind::kFile) {
          if (IsSelected(listed.path + data.name, data.name)) listed.files.push_back(data.name);
        } else if (data.kind == platform::EntryKind::kDirectory && !IsDotName(data.name)) {
          subdirs->push_back(data.name);
        }
      } while (platform::FindNext(listed.handle.get(), &data) == 0);
      // The walk starts the listing where FindFirst leaves it.
      platform::FindRestart(listed.handle.get(), &listed.first);
      if (g_Settings.fSubDirs && !subdirs->empty()) frames_.push_back({listed.path, std::move(subdirs), 0});
    }
    listed.after = frames_;
    return listed;
  }

  Listed* QueueDirectory() {
    if (queueDir_ == 0) return haveCurrent_ ? &current_ : nullptr;
    return &ahead_[queueDir_ - 1];
  }

  // Directories that may be listed ahead at the present reach.
  size_t ListingsAllowed() const { return std::max<size_t>(1, maxListings_ * reach_ / depth_); }

  // Queues the files that follow, up to the reach, once half of it is taken.
  void Fill() {
    size_t pending = ScanAheadPending();
    if (pending > reach_ / 2) return;
    bool queued = false;
    while (pending < reach_) {
      Listed* dir = QueueDirectory();
      if (dir == nullptr) break;
      if (queueFile_ < dir->files.size()) {
        const std::wstring& name = dir->files[queueFile_++];
        QueueScanAhead(dir->path + name, dir->directory, name, flags_);
        ++pending;
        queued = true;
        continue;
      }
      if (queueDir_ == ahead_.size() && (ahead_.size() >= ListingsAllowed() || !ListNext())) break;
      ++queueDir_;
      queueFile_ = 0;
    }
    if (queued) StartQueuedScans();
  }

  bool active_ = false;
  size_t depth_ = 0;
  size_t reach_ = 0;  // files queued ahead at most: the depth, less after a discard
  size_t maxListings_ = 0;
  bool descriptorsOut_ = false;  // a listing ahead found no descriptor free
  uint16_t flags_ = 0;
  uint64_t generation_ = 0;
  std::wstring root_;
  bool rootPending_ = false;
  std::vector<Frame> frames_;  // after the last directory listed
  Listed current_;             // the directory the walk took last
  bool haveCurrent_ = false;
  size_t walkFile_ = 0;        // in current_.files: the walk's file
  std::deque<Listed> ahead_;   // listed, not yet taken by the walk
  // The next file to queue: of current_ (0) or of ahead_[queueDir_ - 1].
  size_t queueDir_ = 0;
  size_t queueFile_ = 0;
};

WalkAhead g_WalkAhead;

}  // namespace

void StartWalkAhead(const std::wstring& top) { g_WalkAhead.Start(top); }

void StopWalkAhead() { g_WalkAhead.Stop(); }

int TakeListedDirectory(const std::wstring& dir, platform::FindPtr* handle, platform::FindData* first) {
  return g_WalkAhead.Take(dir, handle, first);
}

void BeforeListedFile(const std::wstring& name) { g_WalkAhead.BeforeFile(name); }

}  // namespace qz
