#include "platform/little_endian.h"

#include <gtest/gtest.h>

#include <array>

namespace qz::platform {
namespace {

TEST(LittleEndian, LowestByteFirstWithTheHighBitsKept) {
  const std::array<uint8_t, 9> bytes = {0x00, 0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88};
  EXPECT_EQ(Le16(bytes, 1), 0xE2F1u);
  EXPECT_EQ(Le32(bytes, 1), 0xC4D3E2F1u);
  EXPECT_EQ(Le64(bytes, 1), 0x8897A6B5C4D3E2F1u);
  EXPECT_EQ(Le16(AsBytes(std::string_view("\x01\x80", 2)), 0), 0x8001u);

  std::array<uint8_t, 8> out{};
  StoreLe<uint64_t>(out.data(), 0x8897A6B5C4D3E2F1u);
  EXPECT_EQ(Le64(out, 0), 0x8897A6B5C4D3E2F1u);
  StoreLe<uint16_t>(out.data(), 0xABCD);
  EXPECT_EQ(out[0], 0xCD);
  EXPECT_EQ(out[1], 0xAB);
  EXPECT_EQ(out[2], 0xD3);  // bytes beyond the value stay
}

TEST(LittleEndian, FitsGuardsTheEndWithoutOverflow) {
  const std::array<uint8_t, 4> bytes{};
  EXPECT_TRUE(Fits(bytes, 0, 4));
  EXPECT_TRUE(Fits(bytes, 4, 0));
  EXPECT_FALSE(Fits(bytes, 1, 4));
  EXPECT_FALSE(Fits(bytes, 5, 0));
  EXPECT_FALSE(Fits(bytes, 2, UINT64_MAX));
}

}  // namespace
}  // namespace qz::platform
