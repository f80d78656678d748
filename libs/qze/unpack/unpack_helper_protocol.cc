/*
 * Converts requests and frames to and from fixed little-endian byte arrays, independent of how the
 * compiler lays out the structs. The encoders write what they are given; the decoders do the
 * checking, so a value that breaks a limit is noticed on the receiving side.
 */
#include "unpack/unpack_helper_protocol.h"

#include "platform/little_endian.h"

namespace qze {
namespace {

constexpr uint32_t kMagic = 0x31555A51;  // "QZU1"
constexpr uint32_t kMaxMicroseconds = 4'000'000;

}  // namespace

// The fields are packed without padding: 4 + 8 + 4 + 4 + 4 + 4 + 8 bytes make up kRequestBytes,
// 36. DecodeRequest reads the same offsets, so the two must change together.
std::array<uint8_t, kRequestBytes> EncodeRequest(const HelperRequest& r) {
  std::array<uint8_t, kRequestBytes> b{};
  qz::platform::StoreLe<uint32_t>(&b[0], kMagic);
  qz::platform::StoreLe<uint64_t>(&b[4], r.limits.instructions);
  qz::platform::StoreLe<uint32_t>(&b[12], r.limits.microseconds);
  qz::platform::StoreLe<uint32_t>(&b[16], r.limits.imageSize);
  qz::platform::StoreLe<uint32_t>(&b[20], r.limits.allocations);
  qz::platform::StoreLe<uint32_t>(&b[24], static_cast<uint32_t>(r.limits.dumps));
  qz::platform::StoreLe<uint64_t>(&b[28], r.fileSize);
  return b;
}

std::optional<HelperRequest> DecodeRequest(std::span<const uint8_t, kRequestBytes> b) {
  if (qz::platform::Le32(b, 0) != kMagic) return std::nullopt;
  HelperRequest r;
  // A default-constructed EmulationLimits serves as the ceiling for all limits but the time, which
  // has its own in kMaxMicroseconds.
  const EmulationLimits most;
  r.limits.instructions = qz::platform::Le64(b, 4);
  r.limits.microseconds = qz::platform::Le32(b, 12);
  r.limits.imageSize = qz::platform::Le32(b, 16);
  r.limits.allocations = qz::platform::Le32(b, 20);
  // Stays unsigned until it is checked: a count of -1 arrives as 0xFFFFFFFF and is refused instead
  // of passing as a small number.
  const uint32_t dumps = qz::platform::Le32(b, 24);
  r.fileSize = qz::platform::Le64(b, 28);
  if (r.limits.instructions > most.instructions || r.limits.microseconds > kMaxMicroseconds ||
      r.limits.imageSize > most.imageSize || r.limits.allocations > most.allocations ||
      dumps > static_cast<uint32_t>(most.dumps) || r.fileSize > kMaxHelperFile) {
    return std::nullopt;
  }
  r.limits.dumps = static_cast<int>(dumps);
  return r;
}

std::array<uint8_t, kFrameBytes> EncodeFrame(const HelperFrame& frame) {
  std::array<uint8_t, kFrameBytes> b{};
  b[0] = frame.kind;
  qz::platform::StoreLe<uint32_t>(&b[1], frame.value);
  return b;
}

// The value is judged by the frame's kind: for an image it is a size, for an end a number no
// higher than kStopped. Other kinds yield none.
std::optional<HelperFrame> DecodeFrame(std::span<const uint8_t, kFrameBytes> b, const EmulationLimits& limits) {
  const HelperFrame frame{b[0], qz::platform::Le32(b, 1)};
  if (frame.kind == kFrameImage && frame.value <= limits.imageSize) return frame;
  if (frame.kind == kFrameEnd && frame.value <= static_cast<uint32_t>(EmulationEnd::kStopped)) return frame;
  return std::nullopt;
}

}  // namespace qze
