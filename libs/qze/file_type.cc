#include "file_type.h"

#include <algorithm>
#include <array>

#include "platform/little_endian.h"

namespace qze {

vdf::Target RecogniseFileType(std::span<const uint8_t> head) {
  constexpr std::array<uint8_t, 4> kElf = {0x7F, 'E', 'L', 'F'};
  constexpr std::array<uint8_t, 4> kPe = {'P', 'E', 0, 0};
  constexpr size_t kLfanewOffset = 0x3C;
  if (head.size() >= kElf.size() && std::equal(kElf.begin(), kElf.end(), head.begin())) {
    return vdf::Target::kElf;
  }
  if (head.size() < kLfanewOffset + 4 || head[0] != 'M' || head[1] != 'Z') return vdf::Target::kAny;
  const uint32_t lfanew = qz::platform::Le32(head, kLfanewOffset);
  if (lfanew > head.size() - kPe.size()) return vdf::Target::kAny;
  return std::equal(kPe.begin(), kPe.end(), head.begin() + lfanew) ? vdf::Target::kPe
                                                                    : vdf::Target::kAny;
}

}  // namespace qze
