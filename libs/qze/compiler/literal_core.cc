#include "compiler/literal_core.h"

#include <algorithm>

#include "format/byte_codec.h"
#include "format/confirmation_program.h"
#include "format/definition_format.h"

namespace qze::compiler {
namespace {

using Kind = PatternElement::Kind;
using Bytes = std::bitset<256>;

int ExactByte(const Bytes& b) {
  for (int v = 0; v < 256; ++v) {
    if (b[v]) return v;
  }
  return 0;
}

// Letters of either case in the set stand for both, as the matcher's
// caseless mode reads a class.
Bytes Folded(Bytes b) {
  for (int c = 'a'; c <= 'z'; ++c) {
    if (b[c] || b[c - 32]) b.set(c).set(c - 32);
  }
  return b;
}

// The fewest and most bytes an element matches.
std::pair<uint64_t, std::optional<uint64_t>> Lengths(const PatternElement& e) {
  switch (e.kind) {
    case Kind::kByte: return {1, 1};
    case Kind::kGap: return {e.min, e.max};
    case Kind::kBoundary:
    case Kind::kNotBoundary: return {0, 0};
    case Kind::kAlternatives: {
      uint64_t min = UINT64_MAX, max = 0;
      for (const auto& a : e.alternatives) {
        min = std::min<uint64_t>(min, a.size());
        max = std::max<uint64_t>(max, a.size());
      }
      return {min, max};
    }
  }
  return {0, 0};
}

// Writes the confirmation operations of a sequence of elements.
class OpWriter {
 public:
  OpWriter(std::vector<uint8_t>* out, bool caseless) : w_(out), out_(out), caseless_(caseless) {}

  // False when an element cannot be written as an operation.
  bool Element(const PatternElement& e) {
    switch (e.kind) {
      case Kind::kByte: Byte(e.bytes); return true;
      case Kind::kBoundary:
        Close();
        w_.U8(vdf::kConfirmBoundary);
        return true;
      case Kind::kNotBoundary: return false;  // no operation: compiled whole
      case Kind::kGap:
        if (!e.max || *e.max > UINT16_MAX) return false;
        if (*e.max == e.min) {
          for (uint64_t n = 0; n < e.min; ++n) Byte(Bytes().set());
        } else {
          Close();
          w_.U8(vdf::kConfirmGap);
          w_.U16(static_cast<uint16_t>(e.min));
          w_.U16(static_cast<uint16_t>(*e.max));
        }
        return true;
      case Kind::kAlternatives: return Alternatives(e.alternatives);
    }
    return false;
  }
  void Close() {
    if (run_ == kBytes) {
      (*out_)[runAt_ + 1] = static_cast<uint8_t>(runLength_);
    } else if (run_ == kAny) {
      qz::platform::StoreLe(out_->data() + runAt_ + 1, static_cast<uint16_t>(runLength_));
    }
    run_ = kNone;
  }

 private:
  enum Run { kNone, kBytes, kAny };

  void Byte(const Bytes& b) {
    if (b.count() == 1) {
      Extend(kBytes, vdf::kConfirmBytes, UINT8_MAX);
      w_.U8(static_cast<uint8_t>(ExactByte(b)));
    } else if (b.all()) {
      Extend(kAny, vdf::kConfirmAny, UINT16_MAX);
    } else {
      Close();
      w_.U8(vdf::kConfirmClass);
      const Bytes set = caseless_ ? Folded(b) : b;
      for (int i = 0; i < 32; ++i) {
        uint8_t bits = 0;
        for (int j = 0; j < 8; ++j) bits |= static_cast<uint8_t>(set[i * 8 + j] ? 1 << j : 0);
        w_.U8(bits);
      }
    }
  }
  // Continues the run of exact or any bytes, or starts one.
  void Extend(Run run, uint8_t code, size_t limit) {
    if (run_ != run || runLength_ == limit) {
      Close();
      run_ = run;
      runAt_ = out_->size();
      runLength_ = 0;
      w_.U8(code);
      w_.Zeros(run == kBytes ? 1 : 2);
    }
    ++runLength_;
  }
  bool Alternatives(const std::vector<std::vector<Bytes>>& alternatives) {
    Close();
    if (alternatives.size() == 1) {
      for (const Bytes& b : alternatives[0]) Byte(b);
      return true;
    }
    if (alternatives.size() > UINT8_MAX) return false;
    w_.U8(vdf::kConfirmAlternatives);
    w_.U8(static_cast<uint8_t>(alternatives.size()));
    for (const auto& a : alternatives) {
      std::vector<uint8_t> ops;
      OpWriter inner(&ops, caseless_);
      for (const Bytes& b : a) inner.Byte(b);
      inner.Close();
      if (ops.size() > UINT16_MAX) return false;
      w_.U16(static_cast<uint16_t>(ops.size()));
      w_.Bytes(ops);
    }
    return true;
  }

  ByteWriter w_;
  std::vector<uint8_t>* out_;
  bool caseless_;
  Run run_ = kNone;
  size_t runAt_ = 0;
  size_t runLength_ = 0;
};

bool WriteOps(std::span<const PatternElement> elements, bool caseless, std::vector<uint8_t>* out) {
  OpWriter writer(out, caseless);
  for (const PatternElement& e : elements) {
    if (!writer.Element(e)) return false;
  }
  writer.Close();
  return true;
}

// The window of exact elements [first, first + length) that makes the best
// core: the rarest of those inside a run of exact elements with a fixed
// length after it that start at each byte and run for kMaxCoreBytes (or to
// the run's end, at least `min_core`), the last of equals; none where no
// window is rarer than `min_rarity`. Without `fixed_length_after`, runs
// anywhere count.
std::optional<std::pair<size_t, size_t>> ChooseCore(std::span<const PatternElement> elements, size_t min_core,
                                                    bool caseless, uint32_t min_rarity,
                                                    bool fixed_length_after = true) {
  std::optional<std::pair<size_t, size_t>> best;
  uint32_t best_rarity = 0;
  std::vector<uint8_t> run;  // the bytes of the run, from its start
  bool fixed_after = true;   // the elements after the run have one length
  size_t run_end = elements.size();
  for (size_t i = elements.size(); i-- > 0;) {
    if (!elements[i].exact()) {
      const auto [min, max] = Lengths(elements[i]);
      fixed_after = fixed_after && (!fixed_length_after || (max && *max == min));
      run_end = i;
      continue;
    }
    const bool run_starts = i == 0 || !elements[i - 1].exact();
    if (!run_starts || !fixed_after || run_end - i < min_core) continue;
    run.clear();
    for (size_t k = i; k < run_end; ++k) run.push_back(static_cast<uint8_t>(ExactByte(elements[k].bytes)));
    const size_t longest = std::max(kMaxCoreBytes, min_core);
    for (size_t at = run.size() - min_core + 1; at-- > 0;) {
      if (run[at] == 0) continue;  // the literal search refuses such a literal as empty
      const size_t length = std::min(longest, run.size() - at);
      const uint32_t rarity = RunRarity(std::span(run).subspan(at, length), caseless);
      if (rarity >= min_rarity && (!best || rarity > best_rarity)) {
        best = {i + at, length};
        best_rarity = rarity;
      }
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> RarestFactor(std::span<const PatternElement> elements, bool caseless) {
  const auto factor = ChooseCore(elements, kMinCoreBytes, caseless, kMinCoreRarity, false);
  if (!factor) return std::nullopt;
  std::string bytes;
  for (size_t i = factor->first; i < factor->first + factor->second; ++i) {
    bytes += static_cast<char>(ExactByte(elements[i].bytes));
  }
  return bytes;
}

std::optional<LiteralCore> FindLiteralCore(const BodyPattern& pattern, bool caseless, uint32_t body,
                                           size_t min_core) {
  const auto& elements = pattern.elements;
  if (!pattern.maxLength || *pattern.maxLength > vdf::kMaxBlockOverlap) return std::nullopt;
  const uint32_t min_rarity = min_core == kMinFallbackCoreBytes ? 0 : kMinCoreRarity;
  const auto core = ChooseCore(elements, min_core, caseless, min_rarity);
  if (!core || core->second == elements.size() || core->second > UINT16_MAX) return std::nullopt;
  const auto [first, length] = *core;
  LiteralCore out;
  for (size_t i = first; i < first + length; ++i) out.bytes += static_cast<char>(ExactByte(elements[i].bytes));
  std::vector<uint8_t> before, after;
  if (!WriteOps(std::span(elements).first(first), caseless, &before) ||
      !WriteOps(std::span(elements).subspan(first + length), caseless, &after)) {
    return std::nullopt;
  }
  vdf::ConfirmLengths before_lengths;
  vdf::MeasureConfirmOps(before, true, &before_lengths);
  if (before.size() * (before_lengths.max + 1) > vdf::kMaxConfirmWork) return std::nullopt;
  ByteWriter w(&out.confirmation);
  w.U32(body);
  w.U16(static_cast<uint16_t>(length));
  w.U8(caseless ? vdf::kConfirmCaseless : 0);
  w.U8(0);
  w.U32(static_cast<uint32_t>(before.size()));
  w.U32(static_cast<uint32_t>(after.size()));
  w.Bytes(before);
  w.Bytes(after);
  return out;
}

}  // namespace qze::compiler
