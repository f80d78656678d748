// How often each subsignature of the logical signatures matched in one file.
// Only the counts that a file touched are reset, so a file costs what it
// matched, not the size of the set.
#pragma once

#include <cstdint>
#include <vector>

#include "format/definition_format.h"

namespace qze {

class SubsignatureCounts {
 public:
  static constexpr uint32_t kMaxCount = vdf::kMaxSubsignatureCount;

  void Resize(size_t bodies) { counts_.assign(bodies, 0); }
  void Add(uint32_t body, uint32_t n = 1) {
    if (counts_[body] == 0) touched_.push_back(body);
    counts_[body] = counts_[body] + n > kMaxCount ? kMaxCount : counts_[body] + n;
  }
  uint32_t Count(uint32_t body) const { return counts_[body]; }
  // The bodies counted since the last Reset, in the order first counted.
  const std::vector<uint32_t>& touched() const { return touched_; }
  void Reset() {
    for (uint32_t b : touched_) counts_[b] = 0;
    touched_.clear();
  }

 private:
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> touched_;
};

}  // namespace qze
