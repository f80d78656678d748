// What the engine and its unpacking helper (the program qzeunpack, which
// runs the emulation of emulation_unpacker.h in a process of its own) say
// over the helper's socket:
//   engine -> helper: a request (magic, the limits, the file's size), then
//                     the file's bytes;
//   helper -> engine: for each image the emulation dumps, a frame 'I' with
//                     its size and the image, after which the helper waits
//                     for one byte (1 ends the emulation, 0 goes on); at
//                     the end a frame 'E' with how the emulation ended.
// Each side checks what it reads: the helper runs hostile code, so what it
// answers is held to the limits the engine sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "unpack/emulation_unpacker.h"

namespace qze {

inline constexpr char kUnpackHelperName[] = "qzeunpack";
// The largest file the engine hands over (a packed file is read whole for
// unpacking only up to this size).
inline constexpr uint64_t kMaxHelperFile = 64u << 20;
inline constexpr size_t kRequestBytes = 36;
inline constexpr size_t kFrameBytes = 5;
inline constexpr uint8_t kFrameImage = 'I';
inline constexpr uint8_t kFrameEnd = 'E';

struct HelperRequest {
  EmulationLimits limits;
  uint64_t fileSize = 0;
};

std::array<uint8_t, kRequestBytes> EncodeRequest(const HelperRequest& request);
// None unless the magic is there, the limits are within the defaults (the
// time within 4 s) and the file within kMaxHelperFile.
std::optional<HelperRequest> DecodeRequest(std::span<const uint8_t, kRequestBytes> bytes);

struct HelperFrame {
  uint8_t kind = 0;    // kFrameImage or kFrameEnd
  uint32_t value = 0;  // the image's size, or the EmulationEnd
};

std::array<uint8_t, kFrameBytes> EncodeFrame(const HelperFrame& frame);
// None unless it is an image of at most `limits.imageSize` bytes or an end.
std::optional<HelperFrame> DecodeFrame(std::span<const uint8_t, kFrameBytes> bytes, const EmulationLimits& limits);

}  // namespace qze
