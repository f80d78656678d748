// The walk seen ahead of itself, for the workers: the directories of a
// walk are listed in walk order before the walk reaches them (a bounded
// number), and the engine scans of their selected files are queued for the
// workers (a bounded number of files), so the workers run on past the end of
// a directory into the following ones while the main thread handles each
// file in its turn. The walk then takes each listing made ahead instead of
// listing the directory again, so the workers open the files in the very
// directory that the walk's actions reach them through.
//
// After a discard of the scans ahead (the pool's generation moved on), the
// directories listed ahead are dropped as well and listed again when their
// turn comes, so no file is judged from a listing made before that change.
// One walk of a top directory; ParallelScan owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/scan_ahead.h"
#include "platform/file_system.h"

namespace qz {

class WalkAhead {
 public:
  // What Take returns for a directory that was not listed ahead.
  static constexpr int kNotListed = -1;
  // What Take returns when the walk went where the listings ahead did not:
  // they, and the scans queued from them, are of no use.
  static constexpr int kWalkLeftListings = -2;

  // Sees ahead of the walk of the directory `top` (ending in '/'), queuing
  // into `pool`, whose workers run.
  WalkAhead(ScanAhead& pool, const std::wstring& top);

  // The listing of `dir` (ending in '/') as it was made ahead: 0 with
  // *handle and *first as FindFirst leaves them, or the error of that
  // listing; kNotListed or kWalkLeftListings otherwise.
  int Take(const std::wstring& dir, platform::FindPtr* handle, platform::FindData* first);
  // The walk is about to handle its selected file `name` of the directory it
  // took last: queues the scans of the files that follow when few are queued.
  void BeforeFile(const std::wstring& name);

 private:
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

  void Resync(size_t from);
  bool ListNext();
  Listed List(std::wstring path);
  Listed* QueueDirectory();
  size_t ListingsAllowed() const;
  void Fill();

  ScanAhead& pool_;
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
  size_t walkFile_ = 0;       // in current_.files: the walk's file
  std::deque<Listed> ahead_;  // listed, not yet taken by the walk
  // The next file to queue: of current_ (0) or of ahead_[queueDir_ - 1].
  size_t queueDir_ = 0;
  size_t queueFile_ = 0;
};

}  // namespace qz
