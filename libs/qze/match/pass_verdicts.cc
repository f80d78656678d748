/*
 * Judges an object by what its matching pass left behind: logical expressions over the
 * subsignature counts, hashes of sections and of the import table's text, and the allow list. The
 * hash lookups share one course: ask which algorithms have an entry of the given size, start the
 * caller's digests with those, feed the bytes and look the result up, so bytes are hashed only
 * where an entry could match. A read error is returned and leaves no detection, except in the
 * logical judgement, where it only costs the PCRE matches.
 */
#include "match/pass_verdicts.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "format/logical_expression.h"
#include "pe/import_table.h"

namespace qze {
namespace {

constexpr size_t kReadSize = 1 << 20;
// What a PE program's headers and section table take at most.
constexpr size_t kProgramHeadersRead = 128 << 10;

bool InRange(uint64_t value, uint64_t min, uint64_t max) { return value >= min && value <= max; }

// The cheap tests come first, and a signature that needs a program fails on an object without a
// layout. The full entry range, 0 to kUnbounded, counts as no condition, so a program whose entry
// lies in no raw data still passes it but fails a narrower one. Both ends are inclusive: with a
// range of 100 to 200, an entry at 200 holds and one at 201 does not.
bool ConditionsHold(const vdf::LogicalSignature& l, const FileFacts& file) {
  if (!(file.types & vdf::FileTypeBit(l.target))) return false;
  if (!InRange(file.size, l.minSize, l.maxSize)) return false;
  if (!l.needs_program()) return true;
  if (!file.program) return false;
  if (l.minEntry != 0 || l.maxEntry != vdf::kUnbounded) {
    if (!file.program->entry || !InRange(*file.program->entry, l.minEntry, l.maxEntry)) return false;
  }
  return InRange(file.program->sections.size(), l.minSections, l.maxSections);
}

// Whether logical signature `logical` has no container condition, or the
// file's containers meet it.
bool ContainersHold(const Definitions& defs, uint32_t logical, const FileFacts& file) {
  if (defs.containers.empty()) return true;
  // The binary search needs the conditions sorted by `logical`. A signature without an entry
  // passes.
  const auto it = std::lower_bound(defs.containers.begin(), defs.containers.end(), logical,
                                   [](const vdf::ContainerCondition& c, uint32_t l) { return c.logical < l; });
  return it == defs.containers.end() || it->logical != logical || vdf::ContainersMatch(*it, file.containers);
}

// Feeds `length` bytes of `source` from `offset` to the digests.
int HashRange(const ByteSource& source, uint64_t offset, uint64_t length, FileDigests* digests) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
  while (length > 0) {
    size_t got = 0;
    // A range of 2.5 MiB takes reads of 1 MiB, 1 MiB and 512 KiB. A short read is no error: the
    // loop goes on from where it ended.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, kReadSize));
    if (int err = source.ReadAt(offset, {buffer.get(), want}, &got)) return err;
    if (got == 0) break;  // the file shrank: what is left matches nothing
    digests->Update({buffer.get(), got});
    offset += got;
    length -= got;
  }
  return 0;
}

// The first bytes of the file, read when a PCRE subsignature first needs
// them.
class PcreSubject {
 public:
  explicit PcreSubject(const ByteSource& source) : source_(source) {}
  std::span<const uint8_t> bytes() {
    if (!read_) {
      // Set before the read, so a read that failed is not tried again for the next subsignature.
      read_ = true;
      bytes_.resize(static_cast<size_t>(std::min<uint64_t>(source_.size(), kMaxPcreSubject)));
      size_t got = 0;
      // After an error the bytes that did arrive are dropped too, so the patterns run over an
      // empty subject.
      if (source_.ReadAt(0, bytes_, &got) != 0) got = 0;
      bytes_.resize(got);
    }
    return bytes_;
  }

 private:
  const ByteSource& source_;
  bool read_ = false;
  std::vector<uint8_t> bytes_;
};

// Adds to `counts` the matches of logical signature `logical`'s PCRE
// subsignatures whose triggers hold over the counts so far.
void CountPcres(const Definitions& defs, uint32_t logical, uint32_t subsignatures, uint64_t file_size,
                PcreSubject* subject, std::span<uint32_t> counts) {
  // The subsignatures must be sorted by `logical`, which puts those of one signature side by side.
  // pcreCodes runs parallel to them, by the same index.
  const auto first = std::lower_bound(defs.pcres.begin(), defs.pcres.end(), logical,
                                      [](const vdf::PcreSubsignature& p, uint32_t l) { return p.logical < l; });
  for (auto it = first; it != defs.pcres.end() && it->logical == logical; ++it) {
    // The trigger sees the counts already raised by earlier PCRE subsignatures of this signature,
    // so their order in the set matters.
    if (!vdf::EvaluateExpression(it->trigger, counts.first(subsignatures))) continue;
    const auto& code = defs.pcreCodes[static_cast<size_t>(it - defs.pcres.begin())];
    const uint32_t n = CountPcreMatches(*it, code.get(), subject->bytes(), file_size);
    counts[it->number] = std::min<uint32_t>(counts[it->number] + n, SubsignatureCounts::kMaxCount);
  }
}

}  // namespace

std::optional<uint32_t> JudgeLogicals(const Definitions& defs, const SubsignatureCounts& counts,
                                      const FileFacts& file, const ByteSource& source) {
  std::vector<uint32_t> candidates = defs.unconditionalLogicals;
  // For a counted body, `detection` is the index of its logical signature in defs.logicals; the
  // detection to report comes from that signature.
  for (uint32_t body : counts.touched()) candidates.push_back(defs.bodies[body].detection);
  // The order decides which signature wins when several hold, and the binary search below relies
  // on it. Duplicates arise when several subsignatures of one signature matched.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.empty()) return std::nullopt;

  // Per candidate, the counts of its subsignatures.
  std::vector<std::array<uint32_t, vdf::kMaxSubsignatures>> per(candidates.size());
  for (auto& c : per) c.fill(0);
  for (uint32_t body : counts.touched()) {
    const vdf::BodySignature& b = defs.bodies[body];
    // The search finds an exact entry, because each touched body's signature was put among the
    // candidates above.
    const size_t at = static_cast<size_t>(std::lower_bound(candidates.begin(), candidates.end(), b.detection) -
                                          candidates.begin());
    // Added rather than assigned, as bodies may share a subsignature number: two of them with
    // counts 2 and 1 give 3.
    per[at][b.subsignature] += counts.Count(body);
  }
  PcreSubject subject(source);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const vdf::LogicalSignature l = defs.logicals[candidates[i]];
    // Tested before the PCRE subsignatures, which may cost a read of up to 16 MiB.
    if (!ConditionsHold(l, file) || !ContainersHold(defs, candidates[i], file)) continue;
    if (!defs.pcres.empty()) CountPcres(defs, candidates[i], l.subsignatures, file.size, &subject, per[i]);
    const auto program = defs.expressions.subspan(l.expressionOffset, l.expressionSize);
    if (vdf::EvaluateExpression(program, std::span(per[i]).first(l.subsignatures))) return l.detection;
  }
  return std::nullopt;
}

int FindSectionHash(const Definitions& defs, const ProgramLayout& program, const ByteSource& source,
                    FileDigests* digests, std::optional<uint32_t>* detection) {
  detection->reset();
  const uint64_t size = source.size();
  for (const ProgramLayout::Section& s : program.sections) {
    const unsigned mask = AlgorithmsForSize(defs.sectionHashes, s.size);
    // The offset is tested first so that the subtraction cannot wrap. In a file of 1000 bytes, a
    // section at 900 with size 200 is skipped, since only 100 bytes are left.
    if (mask == 0 || s.size == 0 || s.offset > size || s.size > size - s.offset) continue;
    // Digests that cannot start or finish end the search without a detection, and this is not
    // reported as an error.
    if (!digests->Start(mask)) return 0;
    if (int err = HashRange(source, s.offset, s.size, digests)) return err;
    if (!digests->Finish()) return 0;
    if (const auto hit = digests->Find(defs.sectionHashes, s.size)) {
      *detection = *hit;
      return 0;
    }
  }
  return 0;
}

int FindImportHash(const Definitions& defs, const ByteSource& source, FileDigests* digests,
                   std::optional<uint32_t>* detection) {
  detection->reset();
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(source.size(), kProgramHeadersRead)));
  size_t got = 0;
  if (int err = source.ReadAt(0, head, &got)) return err;
  head.resize(got);
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeLayout(head);
  if (!layout) return 0;
  int error = 0;
  // The reader can only answer true or false, so a system error is kept in `error`, and after one
  // each further read fails as well. A read cut short by the end of the file fails without setting
  // it.
  const auto read = [&source, &error](uint64_t at, void* out, size_t n) {
    size_t read = 0;
    if (int err = source.ReadAt(at, {static_cast<uint8_t*>(out), n}, &read)) error = err;
    return error == 0 && read == n;
  };
  const std::optional<std::string> text = qz::pe::ImportTableText(read, source.size(), *layout);
  // Without an import table `error` is still 0, so that case returns as no detection rather than
  // as a failure.
  if (error || !text) return error;
  // The size looked up is the length of the text, not that of the file.
  const unsigned mask = AlgorithmsForSize(defs.importHashes, text->size());
  if (mask == 0 || !digests->Start(mask)) return 0;
  digests->Update({reinterpret_cast<const uint8_t*>(text->data()), text->size()});
  if (digests->Finish()) *detection = digests->Find(defs.importHashes, text->size());
  return 0;
}

int IsAllowListed(const Definitions& defs, const ByteSource& source, FileDigests* digests, bool* allowed) {
  *allowed = false;
  const unsigned mask = AlgorithmsForSize(defs.allowed, source.size());
  // When the digests cannot be started the file counts as not allowed, so a finding stands.
  if (mask == 0 || !digests->Start(mask)) return 0;
  if (int err = HashRange(source, 0, source.size(), digests)) return err;
  *allowed = digests->Finish() && digests->Find(defs.allowed, source.size()).has_value();
  return 0;
}

}  // namespace qze
