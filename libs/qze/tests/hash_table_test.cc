// The hash tables of the definition format: records split by algorithm and
// size width, and the lookup by size first with the signatures of any size.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "format/definition_format.h"
#include "format/hash_lookup.h"

namespace qze {
namespace {

using vdf::HashAlgorithm;

vdf::HashSignature Signature(HashAlgorithm algorithm, const std::string& data, uint64_t size, uint32_t detection) {
  const EVP_MD* md = algorithm == HashAlgorithm::kMd5    ? EVP_md5()
                     : algorithm == HashAlgorithm::kSha1 ? EVP_sha1()
                                                         : EVP_sha256();
  vdf::HashSignature h;
  h.algorithm = algorithm;
  h.size = size;
  h.detection = detection;
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), h.digest.data(), &n, md, nullptr);
  return h;
}

// The detection that the set finds for `data` taken as a file of `size` bytes.
std::optional<uint32_t> Lookup(const vdf::HashSet& set, const std::string& data, uint64_t size) {
  FileDigests digests;
  const unsigned mask = AlgorithmsForSize(set, size);
  if (mask == 0) return std::nullopt;
  EXPECT_TRUE(digests.Start(mask));
  digests.Update({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  EXPECT_TRUE(digests.Finish());
  return digests.Find(set, size);
}

TEST(HashTables, FindBySizeAcrossBothWidthsAndAnySize) {
  const uint64_t kLastNarrow = 0xFFFFFFFEu, kFirstWide = 0xFFFFFFFFu;
  const std::vector<vdf::HashSignature> signatures = {
      Signature(HashAlgorithm::kMd5, "small", 5, 1),
      Signature(HashAlgorithm::kMd5, "edge", kLastNarrow, 2),
      Signature(HashAlgorithm::kSha1, "edge", kFirstWide, 3),
      Signature(HashAlgorithm::kSha256, "huge", uint64_t{1} << 40, 4),
      Signature(HashAlgorithm::kSha256, "any", vdf::kAnySize, 5),
      Signature(HashAlgorithm::kMd5, "empty", 0, 6),
      // The same digest and size under two names: the lower detection wins,
      // a signature of the file's size wins over one of any size.
      Signature(HashAlgorithm::kMd5, "twice", 7, 9),
      Signature(HashAlgorithm::kMd5, "twice", 7, 8),
      Signature(HashAlgorithm::kMd5, "twice", vdf::kAnySize, 7),
      Signature(HashAlgorithm::kSha1, "both", 4, 11),
      Signature(HashAlgorithm::kMd5, "both", 4, 12),
  };
  const std::vector<uint8_t> bytes = vdf::EncodeHashSection(signatures);
  // MD5: six records of 24 bytes, one of any size of 28; SHA-1: one of 28
  // and one of 32 (its size needs 64 bits); SHA-256: two of 44.
  EXPECT_EQ(bytes.size(), vdf::kHashSectionPrefix + 5 * 24 + 24 + 28 + 32 + 2 * 44 + 28);
  vdf::HashSet set;
  ASSERT_TRUE(vdf::SplitHashSection(bytes, static_cast<uint32_t>(signatures.size()), &set));
  EXPECT_FALSE(vdf::SplitHashSection(bytes, static_cast<uint32_t>(signatures.size() + 1), &set));
  ASSERT_TRUE(vdf::SplitHashSection(bytes, static_cast<uint32_t>(signatures.size()), &set));

  struct Case {
    std::string data;
    uint64_t size;
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      {"small", 5, 1},
      {"small", 6, std::nullopt},
      {"edge", kLastNarrow, 2},
      {"edge", kFirstWide, 3},
      {"edge", uint64_t{1} << 32, std::nullopt},
      {"huge", uint64_t{1} << 40, 4},
      {"any", 0, 5},
      {"any", kFirstWide, 5},
      {"any", 123456789, 5},
      {"empty", 0, 6},
      {"twice", 7, 8},
      {"twice", 8, 7},
      {"both", 4, 12},
      {"other", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lookup(set, c.data, c.size), c.expected) << c.data << " as " << c.size << " bytes";
  }
}

TEST(HashTables, FilesOfNoSignaturesSizeAreNotHashed) {
  const std::vector<vdf::HashSignature> narrow = {Signature(HashAlgorithm::kMd5, "a", 10, 0),
                                                  Signature(HashAlgorithm::kSha1, "b", 20, 1)};
  vdf::HashSet set;
  const auto bytes = vdf::EncodeHashSection(narrow);
  ASSERT_TRUE(vdf::SplitHashSection(bytes, 2, &set));
  EXPECT_EQ(AlgorithmsForSize(set, 10), 1u << 1);
  EXPECT_EQ(AlgorithmsForSize(set, 20), 1u << 2);
  EXPECT_EQ(AlgorithmsForSize(set, 15), 0u);
  EXPECT_EQ(AlgorithmsForSize(set, uint64_t{10} << 32), 0u);
}

}  // namespace
}  // namespace qze
