// Little-endian integers of the formats the program and its libraries read
// and write (definition files, quarantine files, executables, compound
// files, UTF-16 text), taken byte by byte so that the machine's own byte
// order never matters. Readers take a span and an offset; callers test Fits
// before they load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace qz::platform {

// True when `size` bytes from `offset` lie within `bytes`.
inline bool Fits(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

// The bytes of a text, for the readers below.
inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The unsigned integer of sizeof(T) bytes at `at`, lowest byte first.
template <typename T>
T LoadLe(std::span<const uint8_t> b, size_t at) {
  static_assert(std::is_unsigned_v<T>);
  uint64_t v = 0;
  for (size_t i = sizeof(T); i-- > 0;) v = v << 8 | b[at + i];
  return static_cast<T>(v);
}

// Writes `v` into the sizeof(T) bytes at `out`, lowest byte first.
template <typename T>
void StoreLe(uint8_t* out, T v) {
  static_assert(std::is_unsigned_v<T>);
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

inline uint16_t Le16(std::span<const uint8_t> b, size_t at) { return LoadLe<uint16_t>(b, at); }
inline uint32_t Le32(std::span<const uint8_t> b, size_t at) { return LoadLe<uint32_t>(b, at); }
inline uint64_t Le64(std::span<const uint8_t> b, size_t at) { return LoadLe<uint64_t>(b, at); }

// The same at a pointer, for readers of fixed-size records whose bounds they
// checked when they read the record.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace qz::platform
