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

// The signatures for files of exactly `size` bytes.
std::span<const vdf::HashSignature> OfSize(std::span<const vdf::HashSignature> hashes,
                                           uint64_t size) {
  const auto first = std::lower_bound(
      hashes.begin(), hashes.end(), size,
      [](const vdf::HashSignature& h, uint64_t s) { return h.size < s; });
  const auto last = std::upper_bound(
      first, hashes.end(), size,
      [](uint64_t s, const vdf::HashSignature& h) { return s < h.size; });
  return {first, last};
}

template <typename Visit>
void ForCandidates(std::span<const vdf::HashSignature> hashes, uint64_t size, Visit visit) {
  for (const auto& h : OfSize(hashes, size)) visit(h);
  if (size != vdf::kAnySize) {
    for (const auto& h : OfSize(hashes, vdf::kAnySize)) visit(h);
  }
}

}  // namespace

unsigned AlgorithmsForSize(std::span<const vdf::HashSignature> hashes, uint64_t size) {
  unsigned mask = 0;
  ForCandidates(hashes, size, [&](const vdf::HashSignature& h) {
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

std::optional<size_t> FileDigests::Find(std::span<const vdf::HashSignature> hashes,
                                        uint64_t size) const {
  std::optional<size_t> found;
  ForCandidates(hashes, size, [&](const vdf::HashSignature& h) {
    const unsigned a = static_cast<unsigned>(h.algorithm);
    if (!found && (mask_ & (1u << a)) && h.digest == digests_[a]) {
      found = static_cast<size_t>(&h - hashes.data());
    }
  });
  return found;
}

}  // namespace qze
