// How rare a run of bytes is in ordinary files: the model by which the
// compiler chooses the literal factor of a pattern (literal_core.h). Each
// byte value has a fixed rarity, -log2 of its frequency in program files
// (tools/byte_rarity.py measured it); a run's rarity is the sum over its
// bytes, so 2^-rarity is about how often it is found per byte scanned.
#pragma once

#include <cstdint>
#include <span>

namespace qze::compiler {

// Rarities are in eighths of a bit.
inline constexpr uint32_t kRarityPerBit = 8;

// The rarity of `bytes`, ASCII letters of either case when `caseless`. A
// byte that repeats the one before it counts half: runs of one value
// (zeros, padding) are far more frequent than their bytes' frequencies
// make them.
uint32_t RunRarity(std::span<const uint8_t> bytes, bool caseless);

}  // namespace qze::compiler
