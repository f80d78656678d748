// The install system's bzip2 decoded against libbz2's own compression of
// the same bytes, in the form the install system writes it.
#include <gtest/gtest.h>

#include <string>

#include "codecs/nsis_bzip2.h"
#include "fixtures/installer_fixtures.h"

namespace qz {
namespace {

// Decodes `packed` in pieces of `piece` bytes; `ok` false when it failed.
std::string Decode(const std::string& packed, bool* ok, size_t piece = 4096) {
  size_t at = 0;
  const qzpack::InflateInput input = [&] { return at < packed.size() ? static_cast<uint8_t>(packed[at++]) : -1; };
  qzpack::NsisBzip2Decoder decoder(input);
  std::string out, buffer(piece, '\0');
  for (size_t got; (got = decoder.Read(reinterpret_cast<uint8_t*>(buffer.data()), piece)) > 0;)
    out.append(buffer, 0, got);
  *ok = decoder.ended() && !decoder.failed();
  return out;
}

std::string Text(size_t size) {
  std::string out;
  uint32_t x = 7;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += "word" + std::to_string(x >> 20) + (x & 0x100 ? "\n" : " ");
  }
  out.resize(size);
  return out;
}

TEST(NsisBzip2, DecodesWhatLibbz2Compressed) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += std::string(i % 7 + 1, static_cast<char>(i));
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"one byte", "x"},
      {"runs of every length around the four-byte run coding", std::string(3, 'a') + std::string(4, 'b') +
                                                                   std::string(5, 'c') + std::string(259, 'd') +
                                                                   std::string(1000, 'e')},
      {"every byte value", allBytes},
      {"text over two blocks", Text(1500000)},
      {"two million zeros, run coded into one block", std::string(2000000, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = false;
    EXPECT_EQ(Decode(test::NsisBzip2(c.data), &ok), c.data);
    EXPECT_TRUE(ok);
  }
}

TEST(NsisBzip2, DamageFailsWithoutACrash) {
  const std::string data = Text(20000);
  const std::string packed = test::NsisBzip2(data);
  bool ok = true;
  // Cut before the end marker, and cut inside the block.
  for (size_t keep : {packed.size() - 1, packed.size() / 2, size_t{3}}) {
    const std::string out = Decode(packed.substr(0, keep), &ok);
    EXPECT_FALSE(ok) << keep;
    EXPECT_EQ(out, data.substr(0, out.size()));
  }
  // A byte other than the two markers where a block should start.
  Decode("\x32" + packed.substr(1), &ok);
  EXPECT_FALSE(ok);
  // Damage inside the block either fails or gives other bytes of at most a
  // block's expansion.
  for (size_t at = 4; at < packed.size(); at += 97) {
    std::string bad = packed;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    EXPECT_LE(Decode(bad, &ok).size(), 900000u * 52);
  }
}

}  // namespace
}  // namespace qz
