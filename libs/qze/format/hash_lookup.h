// Hash signatures: which digests a file of a given size needs, computing them
// while the file is read, and finding the signature they match.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "format/definition_format.h"

namespace qze {

// Bit (1 << algorithm) for every algorithm that a signature for files of
// `size` bytes (or of any size) uses; 0 when no file of that size is hashed.
unsigned AlgorithmsForSize(const vdf::HashSet& hashes, uint64_t size);

// The digests of one file, fed chunk by chunk. Owns its digest contexts,
// which are made once and reused for every file.
class FileDigests {
 public:
  FileDigests();
  ~FileDigests();
  FileDigests(const FileDigests&) = delete;
  FileDigests& operator=(const FileDigests&) = delete;

  // Starts the algorithms of `mask` (AlgorithmsForSize); false when the
  // digest library fails.
  bool Start(unsigned mask);
  bool active() const { return mask_ != 0; }
  void Update(std::span<const uint8_t> data);
  // Completes the digests; false when the digest library fails.
  bool Finish();
  // The detection of the first signature whose digest was computed and
  // matches: those for `size` before those for any size, each by algorithm
  // (MD5, SHA-1, SHA-256), then by detection; none when none matches.
  std::optional<uint32_t> Find(const vdf::HashSet& hashes, uint64_t size) const;

 private:
  static constexpr int kAlgorithms = 4;  // indexed by vdf::HashAlgorithm
  std::array<EVP_MD_CTX*, kAlgorithms> contexts_{};
  std::array<std::array<uint8_t, 32>, kAlgorithms> digests_{};
  unsigned mask_ = 0;
};

}  // namespace qze
