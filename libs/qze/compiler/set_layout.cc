/*
 * Turns a set's content into one payload by encoding the sections first, then fixing their
 * offsets, and only then writing the table and the bytes, since the table stands in front and
 * holds those offsets.
 */
#include "compiler/set_layout.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cassert>
#include <utility>

#include "format/section_table.h"

namespace qze::compiler {
namespace {

// Adding 7 and clearing the low three bits rounds up: 13 becomes 16, while 16 stays 16.
uint64_t Aligned8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

}  // namespace

void LayOutSet(vdf::SetContent* content, const Metadata& meta, BuiltSet* out) {
  std::vector<std::pair<vdf::Section, std::vector<uint8_t>>> sections;
  for (const vdf::SectionRow& row : vdf::SectionRows()) {
    vdf::EncodedSection s;
    if (!row.encode(content, &s)) continue;
    assert(row.recordSize == 0 || s.bytes.size() == uint64_t{s.count} * row.recordSize);
    sections.push_back({{row.kind, s.count, 0, s.bytes.size()}, std::move(s.bytes)});
  }
  uint64_t offset = Aligned8(vdf::SectionTableSize(sections.size()));
  std::vector<vdf::Section> table;
  for (auto& [section, bytes] : sections) {
    section.offset = offset;
    offset = Aligned8(offset + bytes.size());
    table.push_back(section);
  }
  out->payload.clear();
  out->payload.reserve(offset);
  ByteWriter w(&out->payload);
  vdf::EncodeSectionTable(table, &w);
  for (auto& [section, bytes] : sections) {
    // Zeros fill the gap up to the section's aligned start.
    out->payload.resize(section.offset, 0);
    w.Bytes(bytes);
    std::vector<uint8_t>().swap(bytes);
  }
  out->payload.resize(offset, 0);

  vdf::Header& h = out->header;
  h = vdf::Header{};
  h.vdfVersion = *meta.vdfVersion;
  h.year = meta.date->year;
  h.month = meta.date->month;
  h.day = meta.date->day;
  h.fup = meta.fup.value_or(0);
  h.setPayloadSize = out->payload.size();
  uint8_t digest[SHA256_DIGEST_LENGTH];
  // Hashed after the last padding, so the digest covers the whole payload; the id keeps its
  // leading bytes.
  SHA256(out->payload.data(), out->payload.size(), digest);
  std::copy_n(digest, h.setId.size(), h.setId.begin());
}

}  // namespace qze::compiler
