// Finds PE programs that stand inside a larger file at any offset (after
// other data, inside an installer, a dropper, an unpacked image) by their
// headers: "MZ", an e_lfanew of at most 4 KiB, and "PE\0\0" there. The
// search runs over the bytes the matcher reads anyway, chunk by chunk, and
// keeps a fixed number of places; what the headers then say about each
// program's extent is read by the caller (CarveProgram).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qze {

// At most this many embedded programs are carved from one object.
inline constexpr size_t kMaxEmbeddedPrograms = 8;
// The furthest a DOS header's e_lfanew may point for a program to count.
inline constexpr uint32_t kMaxEmbeddedLfanew = 0x1000;

class EmbeddedProgramFinder {
 public:
  // Looks at `data`, which stands at offset `offset` of the object and
  // follows the bytes given before. The object's own header at offset 0 is
  // no embedded program.
  void Look(std::span<const uint8_t> data, uint64_t offset);
  // Offsets of DOS headers whose PE signature was seen, and of those whose
  // PE signature lay beyond the bytes given (the caller checks them), in
  // file order; at most kMaxEmbeddedPrograms of the first and as many of
  // the second.
  const std::vector<uint64_t>& found() const { return found_; }
  const std::vector<uint64_t>& unchecked() const { return unchecked_; }
  bool full() const { return found_.size() >= kMaxEmbeddedPrograms; }
  // Takes places found elsewhere (by segments of the file searched apart)
  // as unchecked ones: the first kMaxEmbeddedPrograms of them in file order.
  void Merge(std::vector<uint64_t> places);

 private:
  void Check(std::span<const uint8_t> data, size_t at, uint64_t offset);

  std::vector<uint64_t> found_;
  std::vector<uint64_t> unchecked_;
  bool lastWasM_ = false;  // the byte before `offset` was an 'M'
};

// The places of embedded programs in `bytes`, an object held whole.
std::vector<uint64_t> FindEmbeddedPrograms(std::span<const uint8_t> bytes);

// The program whose DOS header starts `from`: its headers, section table
// and sections' raw data as far as `from` holds them (PeFileExtent without
// the overlay); none when its headers are no PE program's.
std::optional<std::span<const uint8_t>> CarveProgram(std::span<const uint8_t> from);

}  // namespace qze
