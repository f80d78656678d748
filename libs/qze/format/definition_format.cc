/*
 * Turns the records of a definition set into bytes and back, and computes the digest that covers a
 * part. Encoders append fields to a ByteWriter without validating them; their decoders read the
 * same fields in the same order and return false for short input or values outside the accepted
 * ranges. A field change therefore has to be made on both sides and in the record size constants.
 * Hash and name sections are different: HashTable and NameTable read them in place with their own
 * offset arithmetic, and hash lookups depend on the sort order that EncodeHashSection produces.
 * Nothing here keeps shared state.
 */
#include "format/definition_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "qze/container_types.h"
#include "qze/engine_records.h"

namespace qze::vdf {

// The result feeds the record size, the bytes written per digest and the memcmp length in lookups,
// so a new algorithm needs a case here. A value outside the enumerators yields 0.
size_t DigestLength(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5: return 16;
    case HashAlgorithm::kSha1: return 20;
    case HashAlgorithm::kSha256: return 32;
  }
  return 0;
}

void EncodeHeader(const Header& header, ByteWriter* out) {
  out->Bytes(kMagic);
  out->U16(header.formatVersion);
  out->U8(header.partIndex);
  out->U8(header.partCount);
  out->U32(header.vdfVersion);
  out->U16(header.year);
  out->U8(header.month);
  out->U8(header.day);
  out->U32(header.fup);
  out->U64(header.partPayloadSize);
  out->U64(header.setPayloadSize);
  out->Bytes(header.setId);
  // The fields above end at byte 56 (8 of magic, 32 of numbers, 16 of set id), so this pads 8 zero
  // bytes up to the digest, which the caller has to append.
  out->Zeros(kDigestOffset - 56);
}

bool DecodeHeader(std::span<const uint8_t> bytes, Header* header, uint16_t* version) {
  *version = 0;
  // This size check covers all the fixed reads below, which is why their results are not tested
  // one by one.
  if (bytes.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return false;
  }
  ByteReader in(bytes.subspan(kMagic.size()));
  in.U16(&header->formatVersion);
  *version = header->formatVersion;
  in.U8(&header->partIndex);
  in.U8(&header->partCount);
  in.U32(&header->vdfVersion);
  in.U16(&header->year);
  in.U8(&header->month);
  in.U8(&header->day);
  in.U32(&header->fup);
  in.U64(&header->partPayloadSize);
  in.U64(&header->setPayloadSize);
  return in.Bytes(header->setId.data(), header->setId.size());
}

namespace {

// Hashes the parts as if they were one contiguous message. Once a step fails, ok short-circuits
// the later ones, including when the context is null, and the single exit frees the context either
// way.
bool Sha256(std::span<const std::span<const uint8_t>> parts, Digest* digest) {
  digest->fill(0);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int n = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const auto& part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size());
  ok = ok && EVP_DigestFinal_ex(ctx, digest->data(), &n);
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

// Rounds up: an empty payload has 0 pieces, exactly 1 MiB has 1, and one byte more has 2.
size_t DigestPieces(size_t payload_size) { return (payload_size + kDigestPiece - 1) / kDigestPiece; }

// Requires i < DigestPieces(payload.size()), otherwise the subtraction below would wrap. For a
// payload of 2.5 MiB, piece 2 starts at 2 MiB and takes the remaining 0.5 MiB. It writes only to
// its own digest, so different pieces can be hashed concurrently.
bool ComputePieceDigest(std::span<const uint8_t> payload, size_t i, Digest* digest) {
  const size_t at = i * kDigestPiece;
  const std::span<const uint8_t> piece[] = {payload.subspan(at, std::min(kDigestPiece, payload.size() - at))};
  return Sha256(piece, digest);
}

// The piece digests are viewed as one run of bytes, so they must be in payload order, however they
// were computed. With no pieces, the result covers the header bytes alone.
bool CombinePieceDigests(std::span<const uint8_t> header64, std::span<const Digest> pieces, Digest* digest) {
  const std::span<const uint8_t> parts[] = {
      header64, {reinterpret_cast<const uint8_t*>(pieces.data()), pieces.size() * kDigestSize}};
  return Sha256(parts, digest);
}

bool ComputePartDigest(std::span<const uint8_t> header64, std::span<const uint8_t> payload, Digest* digest) {
  std::vector<Digest> pieces(DigestPieces(payload.size()));
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!ComputePieceDigest(payload, i, &pieces[i])) return false;
  }
  return CombinePieceDigests(header64, pieces, digest);
}

Digest PartDigest(std::span<const uint8_t> header64, std::span<const uint8_t> payload) {
  Digest digest{};
  ComputePartDigest(header64, payload, &digest);
  return digest;
}

namespace {
constexpr size_t kSectionRecordSize = 24;
}

// The 8 bytes are the count and a zero word; each record is two 32-bit and two 64-bit fields.
// Three sections take 8 + 3 * 24 = 80 bytes.
size_t SectionTableSize(size_t count) { return 8 + count * kSectionRecordSize; }

void EncodeSectionTable(std::span<const Section> sections, ByteWriter* out) {
  out->U32(static_cast<uint32_t>(sections.size()));
  out->U32(0);
  for (const Section& s : sections) {
    out->U32(static_cast<uint32_t>(s.kind));
    out->U32(s.count);
    out->U64(s.offset);
    out->U64(s.size);
  }
}

bool DecodeSectionTable(ByteReader* in, std::vector<Section>* sections) {
  uint32_t count = 0, reserved = 0;
  if (!in->U32(&count) || !in->U32(&reserved)) return false;
  // Bounds the count before the resize, so a corrupt count cannot cause a huge allocation.
  // Dividing avoids an overflowing product: 100 bytes left allow at most 4 records.
  if (count > in->Remaining() / kSectionRecordSize) return false;
  sections->resize(count);
  for (Section& s : *sections) {
    uint32_t kind = 0;
    if (!in->U32(&kind) || !in->U32(&s.count) || !in->U64(&s.offset) || !in->U64(&s.size)) {
      return false;
    }
    // An unknown kind is kept as its number, and offsets and sizes are not compared with the
    // payload here; DecodePayload does that for the ranges.
    s.kind = static_cast<SectionKind>(kind);
  }
  return true;
}

void EncodeDetection(const Detection& d, ByteWriter* out) {
  out->U8(d.type);
  out->U8(d.flags);
  out->U16(0);
  out->U32(d.recipe);
}

bool DecodeDetection(ByteReader* in, Detection* d) {
  uint16_t reserved = 0;
  return in->U8(&d->type) && in->U8(&d->flags) && in->U16(&reserved) && in->U32(&d->recipe) &&
         (d->type == kDetectionPattern || d->type == kDetectionCode);
}

// Algorithms count from 1 and take two adjacent tables each, narrow then wide: SHA-1 (2) with wide
// sizes gives (2 - 1) * 2 + 1 = 3. HashTableAlgorithm reverses it: 3 / 2 + 1 = 2.
size_t HashTableOf(HashAlgorithm algorithm, bool wide) {
  return (static_cast<size_t>(algorithm) - 1) * 2 + (wide ? 1 : 0);
}

HashAlgorithm HashTableAlgorithm(size_t table) { return static_cast<HashAlgorithm>(table / 2 + 1); }

// Size field, digest, then a 4-byte detection index: 4 + 16 + 4 = 24 for narrow MD5, 8 + 32 + 4 =
// 44 for wide SHA-256, which still fits the uint8_t HashTable stores it in.
size_t HashRecordSize(size_t table) {
  return (HashTableWide(table) ? 8 : 4) + DigestLength(HashTableAlgorithm(table)) + 4;
}

HashTable::HashTable(const uint8_t* records, size_t count, size_t table)
    : records_(records),
      count_(count),
      sizeBytes_(HashTableWide(table) ? 8 : 4),
      digestLength_(static_cast<uint8_t>(DigestLength(HashTableAlgorithm(table)))),
      recordSize_(static_cast<uint8_t>(HashRecordSize(table))) {}

// Binary search that keeps records before first below the key and records from first + count on
// not below it. With sizes 10, 20, 20, 30 and a null digest, size 20 gives index 1. The result can
// be size() or a record with a different size or digest, so a caller must compare before treating
// it as a hit.
size_t HashTable::LowerBound(uint64_t size, const uint8_t* digest) const {
  size_t first = 0, count = count_;
  while (count > 0) {
    const size_t half = count / 2, mid = first + half;
    const uint64_t s = SizeAt(mid);
    const bool below = s < size || (s == size && digest && std::memcmp(DigestAt(mid), digest, digestLength_) < 0);
    if (below) {
      first = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

// Same order as the sort in EncodeHashSection, since memcmp and the array comparison there both
// order unsigned bytes lexicographically. Two identical records are not Less in either direction.
bool HashTable::Less(size_t i, size_t j) const {
  const uint64_t a = SizeAt(i), b = SizeAt(j);
  if (a != b) return a < b;
  const int order = std::memcmp(DigestAt(i), DigestAt(j), digestLength_);
  return order != 0 ? order < 0 : DetectionAt(i) < DetectionAt(j);
}

bool HashSet::empty() const {
  return std::all_of(tables.begin(), tables.end(), [](const HashTable& t) { return t.size() == 0; });
}

std::vector<uint8_t> EncodeHashSection(std::span<const HashSignature> hashes) {
  std::array<std::vector<HashSignature>, kHashTables> tables;
  // Sizes up to 0xFFFFFFFE go to the narrow table; 0xFFFFFFFF and above, kAnySize among them, go
  // to the wide one, so the 32-bit cast below loses nothing.
  for (const HashSignature& h : hashes) tables[HashTableOf(h.algorithm, h.size >= kWideSizes)].push_back(h);
  std::vector<uint8_t> bytes;
  ByteWriter out(&bytes);
  for (const auto& table : tables) out.U32(static_cast<uint32_t>(table.size()));
  out.Zeros(kHashSectionPrefix - 4 * kHashTables);
  for (size_t t = 0; t < kHashTables; ++t) {
    auto& table = tables[t];
    std::sort(table.begin(), table.end(), [](const HashSignature& a, const HashSignature& b) {
      // Compares all 32 digest bytes although fewer may be stored; this agrees with the order of
      // the stored bytes because the unused tail is zero.
      return std::tie(a.size, a.digest, a.detection) < std::tie(b.size, b.digest, b.detection);
    });
    const size_t digest_length = DigestLength(HashTableAlgorithm(t));
    for (const HashSignature& h : table) {
      if (HashTableWide(t)) {
        out.U64(h.size);
      } else {
        out.U32(static_cast<uint32_t>(h.size));
      }
      out.Bytes(std::span(h.digest).first(digest_length));
      out.U32(h.detection);
    }
  }
  return bytes;
}

bool SplitHashSection(std::span<const uint8_t> bytes, uint32_t count, HashSet* out) {
  *out = HashSet{};
  ByteReader in(bytes);
  std::array<uint32_t, kHashTables> counts{};
  for (uint32_t& c : counts) {
    if (!in.U32(&c)) return false;
  }
  if (!in.Skip(kHashSectionPrefix - 4 * kHashTables)) return false;
  // 64-bit sums cannot overflow here: six 32-bit counts times at most 44 bytes stay far below the
  // limit.
  uint64_t records = 0, size = kHashSectionPrefix;
  for (size_t t = 0; t < kHashTables; ++t) {
    records += counts[t];
    size += uint64_t{counts[t]} * HashRecordSize(t);
  }
  // The exact fit is what keeps every table built below inside bytes. Two narrow MD5 records and
  // one wide SHA-256 record need 32 + 48 + 44 = 124 bytes and a count of 3. On failure the set
  // stays empty.
  if (records != count || size != bytes.size()) return false;
  size_t at = kHashSectionPrefix;
  for (size_t t = 0; t < kHashTables; ++t) {
    out->tables[t] = HashTable(bytes.data() + at, counts[t], t);
    at += counts[t] * HashRecordSize(t);
  }
  return true;
}

// Requires i < size() and a stored offset that lies inside the section.
const uint8_t* NameTable::operator[](size_t i) const { return bytes_.data() + OffsetAt(i); }

// Writes all offsets first, then the names, so each offset is computed ahead of its name. For "ab"
// and "c" the offsets are 8 and 11, and the section is 13 bytes long. A name may have at most 255
// bytes, because its length is stored in one byte.
std::vector<uint8_t> EncodeNames(std::span<const std::string> names) {
  std::vector<uint8_t> bytes;
  ByteWriter out(&bytes);
  size_t offset = names.size() * 4;
  for (const std::string& n : names) {
    out.U32(static_cast<uint32_t>(offset));
    offset += 1 + n.size();
  }
  for (const std::string& n : names) {
    out.U8(static_cast<uint8_t>(n.size()));
    out.Bytes(std::span(reinterpret_cast<const uint8_t*>(n.data()), n.size()));
  }
  return bytes;
}

// 8 has no enumerator, and kBoot (31) lies above kMaxTarget. DecodeBody admits kBoot separately;
// DecodeLogical does not, so a logical signature cannot target boot sectors.
bool IsKnownTarget(uint8_t target) { return target <= kMaxTarget && target != 8; }

void EncodeBody(const BodySignature& b, ByteWriter* out) {
  out->U32(b.detection);
  out->U8(static_cast<uint8_t>(b.target));
  out->U8(static_cast<uint8_t>(b.offsetKind));
  out->U8(b.flags);
  out->U8(b.section);
  out->U32(b.length);
  out->U32(b.subsignature);
  out->U64(b.offset);
  out->U64(b.range);
}

bool DecodeBody(ByteReader* in, BodySignature* b) {
  uint8_t target = 0, offset_kind = 0;
  if (!in->U32(&b->detection) || !in->U8(&target) || !in->U8(&offset_kind) || !in->U8(&b->flags) ||
      !in->U8(&b->section) || !in->U32(&b->length) || !in->U32(&b->subsignature) || !in->U64(&b->offset) ||
      !in->U64(&b->range)) {
    return false;
  }
  b->target = static_cast<Target>(target);
  b->offsetKind = static_cast<OffsetKind>(offset_kind);
  // The start is known if the matcher reports it or if a fixed length lets it be derived from the
  // match end. Length 0 without kBodyReportsStart is thus accepted only with kAnywhere. The
  // conditions below also refuse unknown flag bits, confirmed boot signatures and a nonzero
  // subsignature number without its flag.
  const bool start_known = (b->flags & kBodyReportsStart) || b->length != 0;
  // A signature tied to an offset is only checkable when its start is known.
  return (IsKnownTarget(target) || b->target == Target::kBoot) && offset_kind <= kMaxOffsetKind &&
         (b->offsetKind == OffsetKind::kAnywhere || start_known) &&
         (b->flags & ~(kBodyReportsStart | kBodySubsignature | kBodyConfirmed)) == 0 &&
         (b->target != Target::kBoot || !(b->flags & kBodyConfirmed)) &&
         ((b->flags & kBodySubsignature) || b->subsignature == 0) && b->subsignature < kMaxSubsignatures;
}

void EncodeRecipe(const RepairRecipe& r, ByteWriter* out) {
  out->U8(static_cast<uint8_t>(r.kind));
  out->Zeros(3);
  out->U32(r.length);
  out->U64(r.source);
  out->U64(r.destination);
}

// Only the kind is validated; length, source and destination are passed on as read.
bool DecodeRecipe(ByteReader* in, RepairRecipe* r) {
  uint8_t kind = 0;
  if (!in->U8(&kind) || !in->Skip(3) || !in->U32(&r->length) || !in->U64(&r->source) || !in->U64(&r->destination)) {
    return false;
  }
  r->kind = static_cast<RecipeKind>(kind);
  return r->kind == RecipeKind::kCut || r->kind == RecipeKind::kRemove || r->kind == RecipeKind::kBootRestore;
}

void EncodeLogical(const LogicalSignature& l, ByteWriter* out) {
  out->U32(l.detection);
  out->U8(static_cast<uint8_t>(l.target));
  out->U8(l.subsignatures);
  out->U16(0);
  out->U32(l.expressionOffset);
  out->U32(l.expressionSize);
  out->U64(l.minSize);
  out->U64(l.maxSize);
  out->U64(l.minEntry);
  out->U64(l.maxEntry);
  out->U64(l.minSections);
  out->U64(l.maxSections);
}

bool DecodeLogical(ByteReader* in, LogicalSignature* l) {
  uint8_t target = 0;
  if (!in->U32(&l->detection) || !in->U8(&target) || !in->U8(&l->subsignatures) || !in->Skip(2) ||
      !in->U32(&l->expressionOffset) || !in->U32(&l->expressionSize) || !in->U64(&l->minSize) ||
      !in->U64(&l->maxSize) || !in->U64(&l->minEntry) || !in->U64(&l->maxEntry) || !in->U64(&l->minSections) ||
      !in->U64(&l->maxSections)) {
    return false;
  }
  l->target = static_cast<Target>(target);
  // The limit matches DecodeBody, which accepts subsignature numbers 0 to 63. The expression range
  // and the minimum and maximum pairs are not examined here.
  return IsKnownTarget(target) && l->subsignatures >= 1 && l->subsignatures <= kMaxSubsignatures;
}

void EncodeContainerCondition(const ContainerCondition& c, ByteWriter* out) {
  out->U32(c.logical);
  out->U8(static_cast<uint8_t>(c.match));
  out->U8(c.count);
  out->U16(0);
  // Writes all 16 slots to keep the record at 24 bytes, with zero in those past count whatever
  // c.kinds holds there.
  for (size_t i = 0; i < kMaxContainerKinds; ++i) out->U8(i < c.count ? c.kinds[i] : 0);
}

bool DecodeContainerCondition(ByteReader* in, ContainerCondition* c) {
  uint8_t match = 0;
  if (!in->U32(&c->logical) || !in->U8(&match) || !in->U8(&c->count) || !in->Skip(2)) return false;
  // Slots past count are range-checked too, so a bad byte there rejects the record.
  for (uint8_t& kind : c->kinds) {
    if (!in->U8(&kind) || kind > kContainerTypeCount) return false;
  }
  c->match = static_cast<ContainerMatch>(match);
  if (c->match == ContainerMatch::kContainer) return c->count == 1;
  return c->match == ContainerMatch::kIntermediates && c->count >= 1 && c->count <= kMaxContainerKinds;
}

// Relies on the count limits DecodeContainerCondition enforces, as it indexes kinds by count.
// kContainerAny means an empty chain for kContainer but a wildcard for kIntermediates.
bool ContainersMatch(const ContainerCondition& c, std::span<const uint8_t> chain) {
  if (c.match == ContainerMatch::kContainer) {
    return c.kinds[0] == kContainerAny ? chain.empty() : !chain.empty() && chain.back() == c.kinds[0];
  }
  if (chain.size() < c.count) return false;
  // Only the inner end of the chain is compared, so extra outer containers do not matter: kinds
  // {A, any} match the chain {X, A, B}, because its last two entries are A and B.
  const auto innermost = chain.last(c.count);
  for (size_t i = 0; i < c.count; ++i) {
    if (c.kinds[i] != kContainerAny && c.kinds[i] != innermost[i]) return false;
  }
  return true;
}

}  // namespace qze::vdf
