// The matchers of one context. A matcher holds the state of one scan
// (matcher scratch, stream, read buffers, digests); the definitions they
// match against are read-only and shared. Every scan, repair and macro
// removal leases a matcher of its own for its duration, so these commands
// may run on several threads at once over one context.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "format/definitions.h"
#include "match/matcher.h"
#include "match/segment_scanner.h"

namespace qze {

class MatcherPool {
 public:
  // The first matcher is made here, before the definitions are loaded: its
  // buffers are the first memory a context takes.
  MatcherPool() : first_(std::make_unique<Matcher>()) {}
  MatcherPool(const MatcherPool&) = delete;
  MatcherPool& operator=(const MatcherPool&) = delete;

  // Makes the first matcher for `defs`, which must outlive the pool, so a
  // database that cannot be scanned fails at load. 0, kInitDestroyed or
  // kInitOutOfMemory.
  uint16_t Prepare(const Definitions* defs);

  // A matcher lent for one command: an idle one, or a new one when all are
  // in use; it goes back to the pool when the lease ends. Throws
  // std::bad_alloc when no matcher can be made.
  class Lease {
   public:
    explicit Lease(MatcherPool* pool) : pool_(pool), matcher_(pool->Take()) {}
    ~Lease() { pool_->Return(std::move(matcher_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Matcher* get() const { return matcher_.get(); }

   private:
    MatcherPool* pool_;
    std::unique_ptr<Matcher> matcher_;
  };

 private:
  std::unique_ptr<Matcher> Take();
  void Return(std::unique_ptr<Matcher> matcher);
  std::unique_ptr<Matcher> Make(uint16_t* rc);

  const Definitions* defs_ = nullptr;
  // Declared before the matchers, which borrow it, so it outlives them.
  SegmentScannerSlot segments_;
  std::mutex mutex_;
  std::unique_ptr<Matcher> first_;              // until Prepare
  std::vector<std::unique_ptr<Matcher>> idle_;  // under mutex_
};

}  // namespace qze
