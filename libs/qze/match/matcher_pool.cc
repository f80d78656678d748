/*
 * Keeps idle matchers in a list under a mutex, lends the one returned last, and makes another when
 * none is idle. Prepare must come before the first lease: it sets the definitions every later
 * matcher is prepared for, and it does so without the lock.
 */
#include "match/matcher_pool.h"

#include <new>

namespace qze {

std::unique_ptr<Matcher> MatcherPool::Make(uint16_t* rc) {
  auto matcher = std::make_unique<Matcher>();
  *rc = matcher->Prepare(defs_, &segments_);
  return *rc == 0 ? std::move(matcher) : nullptr;
}

uint16_t MatcherPool::Prepare(const Definitions* defs) {
  defs_ = defs;
  if (const uint16_t rc = first_->Prepare(defs_, &segments_)) return rc;
  idle_.push_back(std::move(first_));
  return 0;
}

std::unique_ptr<Matcher> MatcherPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto matcher = std::move(idle_.back());
      idle_.pop_back();
      return matcher;
    }
  }
  // Made outside the lock, so preparing a matcher does not hold up other leases.
  uint16_t rc = 0;
  auto matcher = Make(&rc);
  if (!matcher) throw std::bad_alloc();
  return matcher;
}

void MatcherPool::Return(std::unique_ptr<Matcher> matcher) {
  if (!matcher) return;
  std::lock_guard lock(mutex_);
  try {
    idle_.push_back(std::move(matcher));
  } catch (const std::bad_alloc&) {
    // The matcher is dropped; the next lease makes a new one.
  }
}

}  // namespace qze
