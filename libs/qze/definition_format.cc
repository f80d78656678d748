#include "definition_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <tuple>

#include "qze/engine_records.h"

namespace qze::vdf {

size_t DigestLength(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5: return 16;
    case HashAlgorithm::kSha1: return 20;
    case HashAlgorithm::kSha256: return 32;
  }
  return 0;
}

bool HashLess(const HashSignature& a, const HashSignature& b) {
  return std::tie(a.size, a.algorithm, a.digest) < std::tie(b.size, b.algorithm, b.digest);
}

void EncodeHeader(const Header& header, ByteWriter* out) {
  out->Bytes(kMagic);
  out->U16(header.format_version);
  out->U8(header.part_index);
  out->U8(header.part_count);
  out->U32(header.vdf_version);
  out->U16(header.year);
  out->U8(header.month);
  out->U8(header.day);
  out->U32(header.fup);
  out->U64(header.part_payload_size);
  out->U64(header.set_payload_size);
  out->Bytes(header.set_id);
  out->Zeros(kDigestOffset - 56);
}

bool DecodeHeader(std::span<const uint8_t> bytes, Header* header, uint16_t* version) {
  *version = 0;
  if (bytes.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return false;
  }
  ByteReader in(bytes.subspan(kMagic.size()));
  in.U16(&header->format_version);
  *version = header->format_version;
  in.U8(&header->part_index);
  in.U8(&header->part_count);
  in.U32(&header->vdf_version);
  in.U16(&header->year);
  in.U8(&header->month);
  in.U8(&header->day);
  in.U32(&header->fup);
  in.U64(&header->part_payload_size);
  in.U64(&header->set_payload_size);
  return in.Bytes(header->set_id.data(), header->set_id.size());
}

bool ComputePartDigest(std::span<const uint8_t> header64, std::span<const uint8_t> payload,
                       std::array<uint8_t, kDigestSize>* digest) {
  digest->fill(0);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int n = 0;
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) &&
                  EVP_DigestUpdate(ctx, header64.data(), header64.size()) &&
                  EVP_DigestUpdate(ctx, payload.data(), payload.size()) &&
                  EVP_DigestFinal_ex(ctx, digest->data(), &n);
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::array<uint8_t, kDigestSize> PartDigest(std::span<const uint8_t> header64,
                                            std::span<const uint8_t> payload) {
  std::array<uint8_t, kDigestSize> digest{};
  ComputePartDigest(header64, payload, &digest);
  return digest;
}

namespace {
constexpr size_t kSectionRecordSize = 24;
}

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
  if (count > in->Remaining() / kSectionRecordSize) return false;
  sections->resize(count);
  for (Section& s : *sections) {
    uint32_t kind = 0;
    if (!in->U32(&kind) || !in->U32(&s.count) || !in->U64(&s.offset) || !in->U64(&s.size)) {
      return false;
    }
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

void EncodeHash(const HashSignature& h, ByteWriter* out) {
  out->U64(h.size);
  out->U32(h.detection);
  out->U8(static_cast<uint8_t>(h.algorithm));
  out->Zeros(3);
  out->Bytes(h.digest);
}

HashSignature HashRecords::operator[](size_t i) const {
  HashSignature h;
  ByteReader in(bytes_.subspan(i * kHashRecordSize, kHashRecordSize));
  uint8_t algorithm = 0;
  in.U64(&h.size);
  in.U32(&h.detection);
  in.U8(&algorithm);
  in.Skip(3);
  in.Bytes(h.digest.data(), h.digest.size());
  h.algorithm = static_cast<HashAlgorithm>(algorithm);
  return h;
}

uint64_t HashRecords::SizeAt(size_t i) const {
  uint64_t size = 0;
  ByteReader(bytes_.subspan(i * kHashRecordSize, 8)).U64(&size);
  return size;
}

bool DecodeHash(ByteReader* in, HashSignature* h) {
  uint8_t algorithm = 0;
  if (!in->U64(&h->size) || !in->U32(&h->detection) || !in->U8(&algorithm) || !in->Skip(3) ||
      !in->Bytes(h->digest.data(), h->digest.size())) {
    return false;
  }
  h->algorithm = static_cast<HashAlgorithm>(algorithm);
  return DigestLength(h->algorithm) != 0;
}

bool IsKnownTarget(uint8_t target) { return target <= kMaxTarget && target != 8; }

void EncodeBody(const BodySignature& b, ByteWriter* out) {
  out->U32(b.detection);
  out->U8(static_cast<uint8_t>(b.target));
  out->U8(static_cast<uint8_t>(b.offset_kind));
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
      !in->U8(&b->section) || !in->U32(&b->length) || !in->U32(&b->subsignature) ||
      !in->U64(&b->offset) || !in->U64(&b->range)) {
    return false;
  }
  b->target = static_cast<Target>(target);
  b->offset_kind = static_cast<OffsetKind>(offset_kind);
  const bool start_known = (b->flags & kBodyReportsStart) || b->length != 0;
  // A signature tied to an offset is only checkable when its start is known.
  return (IsKnownTarget(target) || b->target == Target::kBoot) && offset_kind <= kMaxOffsetKind &&
         (b->offset_kind == OffsetKind::kAnywhere || start_known) &&
         (b->flags & ~(kBodyReportsStart | kBodySubsignature | kBodyConfirmed)) == 0 &&
         (b->target != Target::kBoot || !(b->flags & kBodyConfirmed)) &&
         ((b->flags & kBodySubsignature) || b->subsignature == 0) &&
         b->subsignature < kMaxSubsignatures;
}

void EncodeRecipe(const RepairRecipe& r, ByteWriter* out) {
  out->U8(static_cast<uint8_t>(r.kind));
  out->Zeros(3);
  out->U32(r.length);
  out->U64(r.source);
  out->U64(r.destination);
}

bool DecodeRecipe(ByteReader* in, RepairRecipe* r) {
  uint8_t kind = 0;
  if (!in->U8(&kind) || !in->Skip(3) || !in->U32(&r->length) || !in->U64(&r->source) ||
      !in->U64(&r->destination)) {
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
  out->U32(l.expression_offset);
  out->U32(l.expression_size);
  out->U64(l.min_size);
  out->U64(l.max_size);
  out->U64(l.min_entry);
  out->U64(l.max_entry);
  out->U64(l.min_sections);
  out->U64(l.max_sections);
}

bool DecodeLogical(ByteReader* in, LogicalSignature* l) {
  uint8_t target = 0;
  if (!in->U32(&l->detection) || !in->U8(&target) || !in->U8(&l->subsignatures) || !in->Skip(2) ||
      !in->U32(&l->expression_offset) || !in->U32(&l->expression_size) || !in->U64(&l->min_size) ||
      !in->U64(&l->max_size) || !in->U64(&l->min_entry) || !in->U64(&l->max_entry) ||
      !in->U64(&l->min_sections) || !in->U64(&l->max_sections)) {
    return false;
  }
  l->target = static_cast<Target>(target);
  return IsKnownTarget(target) && l->subsignatures >= 1 && l->subsignatures <= kMaxSubsignatures;
}

}  // namespace qze::vdf
