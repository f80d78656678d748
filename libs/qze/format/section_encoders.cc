// The encoders of the section table's rows: each takes its part of a set
// into its section, or says that the set has none of its kind. A part is
// moved or freed once encoded, so that a large set is not held twice.
#include <string>
#include <utility>
#include <vector>

#include "format/section_codecs.h"

namespace qze::vdf {
namespace {

template <typename Record>
void Free(std::vector<Record>* part) {
  std::vector<Record>().swap(*part);
}

template <typename Record>
bool EncodeRecords(std::vector<Record>* records, void (*encode)(const Record&, ByteWriter*), EncodedSection* out) {
  out->count = static_cast<uint32_t>(records->size());
  ByteWriter w(&out->bytes);
  for (const Record& r : *records) encode(r, &w);
  Free(records);
  return true;
}

bool EncodeHashes(std::vector<HashSignature>* hashes, EncodedSection* out) {
  if (hashes->empty()) return false;
  out->count = static_cast<uint32_t>(hashes->size());
  out->bytes = EncodeHashSection(*hashes);
  Free(hashes);
  return true;
}

bool EncodeBytes(std::vector<uint8_t>* bytes, uint32_t count, EncodedSection* out) {
  out->count = count;
  out->bytes = std::move(*bytes);
  Free(bytes);
  return true;
}

bool EncodeDatabase(SerializedDatabase* db, EncodedSection* out) {
  return db->patterns > 0 && EncodeBytes(&db->bytes, db->patterns, out);
}

}  // namespace

bool EncodeDetectionSection(SetContent* c, EncodedSection* out) {
  return EncodeRecords(&c->detections, EncodeDetection, out);
}

bool EncodeNameSection(SetContent* c, EncodedSection* out) {
  out->count = static_cast<uint32_t>(c->names.size());
  out->bytes = EncodeNames(c->names);
  Free(&c->names);
  return true;
}

bool EncodeHashSignatureSection(SetContent* c, EncodedSection* out) { return EncodeHashes(&c->hashes, out); }
bool EncodeAllowedHashSection(SetContent* c, EncodedSection* out) { return EncodeHashes(&c->allowed, out); }
bool EncodeSectionHashSection(SetContent* c, EncodedSection* out) { return EncodeHashes(&c->sectionHashes, out); }
bool EncodeImportHashSection(SetContent* c, EncodedSection* out) { return EncodeHashes(&c->importHashes, out); }

bool EncodeLogicalSection(SetContent* c, EncodedSection* out) {
  return !c->logicals.empty() && EncodeRecords(&c->logicals, EncodeLogical, out);
}

// There with the logical signatures, whose programs are never empty. Its
// record count is 0: the programs are bytes, each found by its logical
// signature's offset and size.
bool EncodeExpressionSection(SetContent* c, EncodedSection* out) {
  return !c->expressions.empty() && EncodeBytes(&c->expressions, 0, out);
}

bool EncodeBodySection(SetContent* c, EncodedSection* out) {
  return !c->bodies.empty() && EncodeRecords(&c->bodies, EncodeBody, out);
}

bool EncodeConfirmationSection(SetContent* c, EncodedSection* out) {
  return c->confirmationCount > 0 && EncodeBytes(&c->confirmations, c->confirmationCount, out);
}

bool EncodePcreSection(SetContent* c, EncodedSection* out) {
  return c->pcre_count > 0 && EncodeBytes(&c->pcres, c->pcre_count, out);
}

bool EncodeBlockDatabaseSection(SetContent* c, EncodedSection* out) {
  if (c->block.patterns == 0) return false;
  out->count = c->block.patterns;
  ByteWriter w(&out->bytes);
  w.U32(c->blockOverlap);
  w.U32(c->prefilters);
  w.Bytes(c->block.bytes);
  Free(&c->block.bytes);
  return true;
}

bool EncodeMoreBlockDatabasesSection(SetContent* c, EncodedSection* out) {
  if (c->moreBlocks.empty()) return false;
  ByteWriter w(&out->bytes);
  for (SerializedDatabase& part : c->moreBlocks) {
    w.U64(part.bytes.size());
    w.Bytes(part.bytes);
    out->count += part.patterns;
    Free(&part.bytes);
  }
  return true;
}

bool EncodeStreamDatabaseSection(SetContent* c, EncodedSection* out) { return EncodeDatabase(&c->stream, out); }
bool EncodeBootDatabaseSection(SetContent* c, EncodedSection* out) { return EncodeDatabase(&c->boot, out); }

bool EncodeContainerSection(SetContent* c, EncodedSection* out) {
  return !c->containers.empty() && EncodeRecords(&c->containers, EncodeContainerCondition, out);
}

bool EncodeRecipeSection(SetContent* c, EncodedSection* out) {
  return !c->recipes.empty() && EncodeRecords(&c->recipes, EncodeRecipe, out);
}

// Each extension a length byte and its characters.
bool EncodeExtensionSection(SetContent* c, EncodedSection* out) {
  if (c->extensions.empty()) return false;
  out->count = static_cast<uint32_t>(c->extensions.size());
  for (const std::string& e : c->extensions) {
    out->bytes.push_back(static_cast<uint8_t>(e.size()));
    out->bytes.insert(out->bytes.end(), e.begin(), e.end());
  }
  return true;
}

}  // namespace qze::vdf
