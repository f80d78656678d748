#include "scan/walk_ahead.h"

#include <algorithm>
#include <optional>

#include "common/run_settings.h"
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

}  // namespace

WalkAhead::WalkAhead(ScanAhead& pool, const std::wstring& top)
    : pool_(pool),
      depth_(pool.depth()),
      reach_(depth_),
      maxListings_(MaxListingsAhead()),
      flags_(ScanFlags()),
      generation_(pool.generation()),
      root_(top),
      rootPending_(true) {}

int WalkAhead::Take(const std::wstring& dir, platform::FindPtr* handle, platform::FindData* first) {
  if (haveCurrent_) Resync(current_.files.size());
  if (ahead_.empty()) ListNext();
  if (ahead_.empty() || ahead_.front().path != dir) return kWalkLeftListings;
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

void WalkAhead::BeforeFile(const std::wstring& name) {
  if (!haveCurrent_) return;
  // The walk handles the selected files in listing order.
  while (walkFile_ < current_.files.size() && current_.files[walkFile_] != name) ++walkFile_;
  Resync(walkFile_);
  if (reach_ < depth_) ++reach_;
  Fill();
}

// After a discard: the listings ahead are dropped and made again, and the
// files from the walk's file `from` on are queued again.
void WalkAhead::Resync(size_t from) {
  if (generation_ == pool_.generation()) return;
  generation_ = pool_.generation();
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
bool WalkAhead::ListNext() {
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

WalkAhead::Listed WalkAhead::List(std::wstring path) {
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

WalkAhead::Listed* WalkAhead::QueueDirectory() {
  if (queueDir_ == 0) return haveCurrent_ ? &current_ : nullptr;
  return &ahead_[queueDir_ - 1];
}

// Directories that may be listed ahead at the present reach.
size_t WalkAhead::ListingsAllowed() const { return std::max<size_t>(1, maxListings_ * reach_ / depth_); }

// Queues the files that follow, up to the reach, once half of it is taken.
void WalkAhead::Fill() {
  size_t pending = pool_.pending();
  if (pending > reach_ / 2) return;
  bool queued = false;
  while (pending < reach_) {
    Listed* dir = QueueDirectory();
    if (dir == nullptr) break;
    if (queueFile_ < dir->files.size()) {
      const std::wstring& name = dir->files[queueFile_++];
      pool_.Queue(dir->path + name, dir->directory, name, flags_);
      ++pending;
      queued = true;
      continue;
    }
    if (queueDir_ == ahead_.size() && (ahead_.size() >= ListingsAllowed() || !ListNext())) break;
    ++queueDir_;
    queueFile_ = 0;
  }
  if (queued) pool_.Release();
}

}  // namespace qz
