#include "unpack/embedded_programs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "pe/pe_layout.h"
#include "platform/little_endian.h"

namespace qze {

using qz::platform::Fits;
using qz::platform::Le32;

namespace {

constexpr size_t kLfanew = 0x3C;
constexpr size_t kMinLfanew = 4;  // the PE header may overlap the DOS header

// The first i in [from, n - 1) with "MZ" at p + i, or n. Every byte of
// every file passes here, so the search takes 64 bytes a step with AVX2
// where the processor has it.
size_t NextPairPortable(const uint8_t* p, size_t i, size_t n) {
  for (; i + 1 < n; ++i) {
    if (p[i] == 'M' && p[i + 1] == 'Z') return i;
  }
  return n;
}

#if defined(__x86_64__)
// The exact place within 64 bytes that hold a pair.
__attribute__((target("avx2"))) size_t PairIn64Avx2(const uint8_t* p, size_t i) {
  const __m256i m = _mm256_set1_epi8('M'), z = _mm256_set1_epi8('Z');
  const auto* q = reinterpret_cast<const __m256i*>(p + i);
  const auto* r = reinterpret_cast<const __m256i*>(p + i + 1);
  const __m256i low =
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(q), m), _mm256_cmpeq_epi8(_mm256_loadu_si256(r), z));
  const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(q + 1), m),
                                        _mm256_cmpeq_epi8(_mm256_loadu_si256(r + 1), z));
  const uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
  return bits != 0 ? i + static_cast<size_t>(__builtin_ctzll(bits)) : SIZE_MAX;
}

// The pairs of the 32 bytes at p: 16-bit words equal to "MZ" at even places
// (the bytes as loaded) and at odd ones (loaded a byte later).
__attribute__((target("avx2"), always_inline)) inline __m256i PairWords(const uint8_t* p) {
  const __m256i mz = _mm256_set1_epi16(0x5A4D);
  return _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), mz),
                         _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), mz));
}

// Pairs are rare, so 128 bytes are tested at once, and only a block that
// holds one is looked at closely.
__attribute__((target("avx2"))) size_t NextPairAvx2(const uint8_t* p, size_t i, size_t n) {
  for (; i + 129 <= n; i += 128) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(PairWords(p + i), PairWords(p + i + 32)),
                                        _mm256_or_si256(PairWords(p + i + 64), PairWords(p + i + 96)));
    if (_mm256_testz_si256(any, any)) continue;
    for (size_t half = i; half < i + 128; half += 64) {
      if (const size_t at = PairIn64Avx2(p, half); at != SIZE_MAX) return at;
    }
  }
  for (; i + 65 <= n; i += 64) {
    if (const size_t at = PairIn64Avx2(p, i); at != SIZE_MAX) return at;
  }
  return NextPairPortable(p, i, n);
}

size_t NextPairSse2(const uint8_t* p, size_t i, size_t n) {
  const __m128i m = _mm_set1_epi8('M'), z = _mm_set1_epi8('Z');
  for (; i + 33 <= n; i += 32) {
    const auto* q = reinterpret_cast<const __m128i*>(p + i);
    const auto* r = reinterpret_cast<const __m128i*>(p + i + 1);
    const __m128i low = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), m), _mm_cmpeq_epi8(_mm_loadu_si128(r), z));
    const __m128i high =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 1), m), _mm_cmpeq_epi8(_mm_loadu_si128(r + 1), z));
    const uint32_t bits =
        static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  return NextPairPortable(p, i, n);
}

// Whether AVX2 runs here: the processor has it and the system saves the
// wide registers. Asked of the processor itself: the compiler's check would
// bring the runtime's processor survey, which runs at every load of the
// engine and costs a virtual machine tens of microseconds.
bool HasAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;  // the SSE and AVX register state
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

size_t NextPair(const uint8_t* p, size_t i, size_t n) {
  static const bool avx2 = HasAvx2();
  return avx2 ? NextPairAvx2(p, i, n) : NextPairSse2(p, i, n);
}
#else
size_t NextPair(const uint8_t* p, size_t i, size_t n) { return NextPairPortable(p, i, n); }
#endif

}  // namespace

void EmbeddedProgramFinder::Check(std::span<const uint8_t> data, size_t at, uint64_t offset) {
  const uint64_t where = offset + at;
  if (where == 0 || full()) return;
  if (!Fits(data, at, kLfanew + 4)) {
    if (unchecked_.size() < kMaxEmbeddedPrograms) unchecked_.push_back(where);
    return;
  }
  const uint32_t lfanew = Le32(data, at + kLfanew);
  if (lfanew < kMinLfanew || lfanew > kMaxEmbeddedLfanew) return;
  if (!Fits(data, at + lfanew, 4)) {
    if (unchecked_.size() < kMaxEmbeddedPrograms) unchecked_.push_back(where);
  } else if (Le32(data, at + lfanew) == 0x00004550) {
    found_.push_back(where);
  }
}

void EmbeddedProgramFinder::Look(std::span<const uint8_t> data, uint64_t offset) {
  if (data.empty() || full()) return;
  // "MZ" across the boundary to the bytes before; at offset 0 it is the
  // object's own header.
  if (lastWasM_ && data[0] == 'Z' && offset > 1 && unchecked_.size() < kMaxEmbeddedPrograms) {
    unchecked_.push_back(offset - 1);
  }
  lastWasM_ = data.back() == 'M';
  for (size_t i = NextPair(data.data(), 0, data.size()); i < data.size() && !full();
       i = NextPair(data.data(), i + 1, data.size())) {
    Check(data, i, offset);
  }
}

void EmbeddedProgramFinder::Merge(std::vector<uint64_t> places) {
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  for (const uint64_t at : places) {
    if (unchecked_.size() >= kMaxEmbeddedPrograms) break;
    if (at != 0) unchecked_.push_back(at);
  }
}

std::vector<uint64_t> FindEmbeddedPrograms(std::span<const uint8_t> bytes) {
  EmbeddedProgramFinder finder;
  finder.Look(bytes, 0);
  return finder.found();
}

std::optional<std::span<const uint8_t>> CarveProgram(std::span<const uint8_t> from) {
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeLayout(from);
  if (!layout) return std::nullopt;
  return from.first(static_cast<size_t>(qz::pe::PeFileExtent(*layout, from.size(), false)));
}

}  // namespace qze
