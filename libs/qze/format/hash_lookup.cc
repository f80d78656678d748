/*
 * Picks the digests worth computing for a file by its size, computes them over its chunks and
 * looks them up in the hash tables. The mask from AlgorithmsForSize goes to Start, Update takes
 * the bytes in file order, Finish completes the digests and Find reads them. The mask_ set by
 * Start selects the algorithms in the later steps; a failed Start or Finish leaves it 0, so Find
 * then returns none.
 */
#include "format/hash_lookup.h"

#include <algorithm>
#include <cstring>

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

constexpr vdf::HashAlgorithm kEveryAlgorithm[] = {vdf::HashAlgorithm::kMd5, vdf::HashAlgorithm::kSha1,
                                                  vdf::HashAlgorithm::kSha256};

// The table that holds the signatures of files of `size` bytes.
const vdf::HashTable& TableFor(const vdf::HashSet& hashes, vdf::HashAlgorithm algorithm, uint64_t size) {
  return hashes.Table(algorithm, size >= vdf::kWideSizes);
}

bool HasSize(const vdf::HashTable& table, uint64_t size) {
  // With no digest given, LowerBound has to stop at the first record of this size; the end or
  // another size there means the table has none.
  const size_t i = table.LowerBound(size, nullptr);
  return i < table.size() && table.SizeAt(i) == size;
}

// The detection of the first record of (size, digest), or none.
std::optional<uint32_t> FindIn(const vdf::HashTable& table, uint64_t size, const uint8_t* digest) {
  const size_t i = table.LowerBound(size, digest);
  // The order of the tests matters: i may equal size(), where there is no record to read.
  if (i < table.size() && table.SizeAt(i) == size &&
      std::memcmp(table.DigestAt(i), digest, table.digest_length()) == 0) {
    return table.DetectionAt(i);
  }
  return std::nullopt;
}

}  // namespace

unsigned AlgorithmsForSize(const vdf::HashSet& hashes, uint64_t size) {
  unsigned mask = 0;
  for (vdf::HashAlgorithm a : kEveryAlgorithm) {
    // Records for any size are looked up in the wide table whatever the file's size, hence the
    // second test with `true`.
    if (HasSize(TableFor(hashes, a, size), size) || HasSize(hashes.Table(a, true), vdf::kAnySize)) {
      mask |= 1u << static_cast<unsigned>(a);
    }
  }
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
  // mask_ stays set, since Find needs it to tell which digests were computed; active() therefore
  // still holds after this.
  return true;
}

std::optional<uint32_t> FileDigests::Find(const vdf::HashSet& hashes, uint64_t size) const {
  for (uint64_t s : {size, vdf::kAnySize}) {
    for (vdf::HashAlgorithm a : kEveryAlgorithm) {
      const unsigned bit = 1u << static_cast<unsigned>(a);
      if (!(mask_ & bit)) continue;
      const vdf::HashTable& table = TableFor(hashes, a, s);
      if (const auto found = FindIn(table, s, digests_[static_cast<unsigned>(a)].data())) return found;
    }
    // Both passes would search for the same size, so the second is left out.
    if (size == vdf::kAnySize) break;
  }
  return std::nullopt;
}

}  // namespace qze
