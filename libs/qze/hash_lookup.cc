#include "hash_lookup.h"

#include <algorithm>

namespace qze {
namespace {

const EVP_MD* Digest(vdf::HashAlgorithm algorithm) {
  switch (algorithm) {
    case vdf::HashAlgorithm::kMd5: return EVP_md5();
    case vdf::HashAlgorithm::kSha1: return EVP_sha1();
    case vdf::HashAlgorithm::kSha256: return EVP_sha256();
  }
  return nullptr;
}

// The first record for files of `size` bytes or more (records are sorted
// by size first).
size_t LowerBound(const vdf::HashRecords& hashes, uint64_t size) {
  size_t first = 0, count = hashes.size();
  while (count > 0) {
    const size_t half = count / 2;
    if (hashes.SizeAt(first + half) < size) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

// Calls visit(record, index) for the signatures of files of `size` bytes
// and of any size.
template <typename Visit>
void ForCandidates(const vdf::HashRecords& hashes, uint64_t size, Visit visit) {
  for (uint64_t s : {size, vdf::kAnySize}) {
    for (size_t i = LowerBound(hashes, s); i < hashes.size() && hashes.SizeAt(i) == s; ++i) {
      visit(hashes[i], i);
    }
    if (size == vdf::kAnySize) break;
  }
}

}  // namespace

unsigned AlgorithmsForSize(const vdf::HashRecords& hashes, uint64_t size) {
  unsigned mask = 0;
  ForCandidates(hashes, size, [&](const vdf::HashSignature& h, size_t) {
    mask |= 1u << static_cast<unsigned>(h.algorithm);
  });
  return mask;
}

FileDigests::FileDigests() = default;

FileDigests::~FileDigests() {
  for (EVP_MD_CTX* ctx : contexts_) EVP_MD_CTX_free(ctx);
}

bool FileDigests::Start(unsigned mask) {
  mask_ = 0;
  for (int a = 1; a < kAlgorithms; ++a) {
    if (!(mask & (1u << a))) continue;
    if (!contexts_[a] && !(contexts_[a] = EVP_MD_CTX_new())) return false;
    if (!EVP_DigestInit_ex(contexts_[a], Digest(static_cast<vdf::HashAlgorithm>(a)), nullptr)) {
      return false;
    }
  }
  mask_ = mask;
  return true;
}

void FileDigests::Update(std::span<const uint8_t> data) {
  for (int a = 1; a < kAlgorithms; ++a) {
    if (mask_ & (1u << a)) EVP_DigestUpdate(contexts_[a], data.data(), data.size());
  }
}

bool FileDigests::Finish() {
  for (int a = 1; a < kAlgorithms; ++a) {
    if (!(mask_ & (1u << a))) continue;
    unsigned int n = 0;
    digests_[a].fill(0);
    if (!EVP_DigestFinal_ex(contexts_[a], digests_[a].data(), &n)) {
      mask_ = 0;
      return false;
    }
  }
  return true;
}

std::optional<size_t> FileDigests::Find(const vdf::HashRecords& hashes, uint64_t size) const {
  std::optional<size_t> found;
  ForCandidates(hashes, size, [&](const vdf::HashSignature& h, size_t i) {
    const unsigned a = static_cast<unsigned>(h.algorithm);
    if (!found && (mask_ & (1u << a)) && h.digest == digests_[a]) found = i;
  });
  return found;
}

}  // namespace qze
