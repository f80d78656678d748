#include "set_builder.h"

#include <hs/hs.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace qze::compiler {
namespace {

std::string At(const SourceLocation& where, const std::string& message) {
  return where.file + ":" + std::to_string(where.line) + ": " + message;
}

void Align8(std::vector<uint8_t>* bytes) { bytes->resize((bytes->size() + 7) & ~size_t{7}, 0); }

void AppendNames(const std::vector<std::string>& names, std::vector<uint8_t>* out) {
  for (const std::string& n : names) {
    out->push_back(static_cast<uint8_t>(n.size()));
    out->insert(out->end(), n.begin(), n.end());
  }
}

struct Compiled {
  std::vector<uint8_t> serialized;
  std::vector<vdf::BodySignature> bodies;
};

// What the matcher must report for a body signature, and how it is compiled.
struct BodyPlan {
  vdf::BodySignature record;
  unsigned int flags;
  hs_expr_ext_t ext;
};

BodyPlan PlanBody(const BodyEntry& e, uint32_t detection, bool has_recipe) {
  BodyPlan p{};
  p.record.detection = detection;
  p.record.target = e.target;
  p.record.offset_kind = e.offset_kind;
  p.record.offset = e.offset;
  p.record.range = e.range;
  const bool needs_start = e.offset_kind != vdf::OffsetKind::kAnywhere || has_recipe;
  const bool fixed = e.pattern.fixed_length();
  p.record.length = fixed ? static_cast<uint32_t>(e.pattern.min_length) : 0;
  p.flags = HS_FLAG_DOTALL;
  if (needs_start && !fixed) {
    p.flags |= HS_FLAG_SOM_LEFTMOST;
    p.record.flags |= vdf::kBodyReportsStart;
  } else if (e.offset_kind == vdf::OffsetKind::kAnywhere) {
    // Where it matches does not matter: the first match decides.
    p.flags |= HS_FLAG_SINGLEMATCH;
  }
  if (e.offset_kind == vdf::OffsetKind::kFromStart) {
    // Bounds on where a match may end let the matcher drop the pattern once
    // the scan has passed them.
    p.ext.flags = HS_EXT_FLAG_MIN_OFFSET;
    p.ext.min_offset = e.offset + e.pattern.min_length;
    if (e.pattern.max_length && *e.pattern.max_length < UINT32_MAX && e.range < UINT32_MAX &&
        e.offset < UINT32_MAX) {
      p.ext.flags |= HS_EXT_FLAG_MAX_OFFSET;
      p.ext.max_offset = e.offset + e.range + *e.pattern.max_length;
    }
  }
  return p;
}

bool CompileBodies(const SourceSet& sources, const std::map<std::string, uint32_t>& index,
                   Compiled* out, std::vector<std::string>* errors) {
  const size_t n = sources.bodies.size();
  if (n == 0) return true;
  std::vector<const char*> expressions(n);
  std::vector<unsigned int> flags(n), ids(n);
  std::vector<hs_expr_ext_t> exts(n);
  std::vector<const hs_expr_ext_t*> ext_pointers(n);
  bool som = false;
  for (size_t i = 0; i < n; ++i) {
    const BodyEntry& e = sources.bodies[i];
    const auto meta = sources.metadata.detections.find(e.name);
    const bool has_recipe = meta != sources.metadata.detections.end() && meta->second.recipe;
    const BodyPlan plan = PlanBody(e, index.at(e.name), has_recipe);
    out->bodies.push_back(plan.record);
    expressions[i] = e.pattern.expression.c_str();
    flags[i] = plan.flags;
    ids[i] = static_cast<unsigned int>(i);
    exts[i] = plan.ext;
    ext_pointers[i] = &exts[i];
    som = som || (plan.flags & HS_FLAG_SOM_LEFTMOST);
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  const unsigned int mode = HS_MODE_STREAM | (som ? HS_MODE_SOM_HORIZON_LARGE : 0);
  if (hs_compile_ext_multi(expressions.data(), flags.data(), ids.data(), ext_pointers.data(),
                           static_cast<unsigned int>(n), mode, nullptr, &db, &error) != HS_SUCCESS) {
    const std::string message = std::string("the matcher cannot compile this pattern: ") +
                                (error && error->message ? error->message : "unknown error");
    if (error && error->expression >= 0 && static_cast<size_t>(error->expression) < n) {
      errors->push_back(At(sources.bodies[error->expression].where, message));
    } else {
      errors->push_back(std::string("body signatures: ") + message);
    }
    hs_free_compile_error(error);
    return false;
  }
  std::unique_ptr<hs_database_t, decltype(&hs_free_database)> owned(db, hs_free_database);
  char* bytes = nullptr;
  size_t length = 0;
  if (hs_serialize_database(db, &bytes, &length) != HS_SUCCESS) {
    errors->push_back("body signatures: the matcher database cannot be serialised");
    return false;
  }
  out->serialized.assign(bytes, bytes + length);
  std::free(bytes);
  return true;
}

}  // namespace

bool BuildDefinitionSet(const SourceSet& sources, BuiltSet* out, std::vector<std::string>* errors) {
  const size_t errors_before = errors->size();
  const Metadata& meta = sources.metadata;
  if (!meta.vdf_version) errors->push_back("metadata: no version statement");
  if (!meta.date) errors->push_back("metadata: no date statement");

  std::map<std::string, uint32_t> index;  // name -> detection, in name order
  for (const auto& h : sources.hashes) index.emplace(h.name, 0);
  for (const auto& b : sources.bodies) index.emplace(b.name, 0);
  std::vector<std::string> names;
  for (auto& [name, i] : index) {
    i = static_cast<uint32_t>(names.size());
    names.push_back(name);
  }

  std::vector<vdf::Detection> detections(names.size());
  std::vector<vdf::RepairRecipe> recipes;
  for (const auto& [name, d] : meta.detections) {
    const auto it = index.find(name);
    if (it == index.end()) {
      errors->push_back(At(d.where, "no signature is named " + name));
      continue;
    }
    vdf::Detection& det = detections[it->second];
    det.type = d.type;
    det.flags = d.suspicious ? vdf::kDetectionSuspicious : 0;
    if (!d.recipe) continue;
    if (std::none_of(sources.bodies.begin(), sources.bodies.end(),
                     [&](const BodyEntry& b) { return b.name == name; })) {
      errors->push_back(At(d.where, "a repair needs a body signature of " + name));
      continue;
    }
    det.recipe = static_cast<uint32_t>(recipes.size());
    recipes.push_back(*d.recipe);
  }
  if (errors->size() != errors_before) return false;

  std::vector<vdf::HashSignature> hashes;
  for (const auto& h : sources.hashes) {
    hashes.push_back(h.signature);
    hashes.back().detection = index.at(h.name);
  }
  std::sort(hashes.begin(), hashes.end(), vdf::HashLess);

  Compiled compiled;
  if (!CompileBodies(sources, index, &compiled, errors)) return false;

  // Sections, each 8-byte aligned, after the table.
  std::vector<std::pair<vdf::Section, std::vector<uint8_t>>> sections;
  auto add = [&](vdf::SectionKind kind, size_t count, std::vector<uint8_t> bytes) {
    sections.push_back({{kind, static_cast<uint32_t>(count), 0, bytes.size()}, std::move(bytes)});
  };
  auto encode = [](const auto& records, auto encoder) {
    std::vector<uint8_t> bytes;
    ByteWriter w(&bytes);
    for (const auto& r : records) encoder(r, &w);
    return bytes;
  };
  add(vdf::SectionKind::kDetections, detections.size(), encode(detections, vdf::EncodeDetection));
  std::vector<uint8_t> name_bytes;
  AppendNames(names, &name_bytes);
  add(vdf::SectionKind::kNames, names.size(), std::move(name_bytes));
  if (!hashes.empty()) add(vdf::SectionKind::kHashSignatures, hashes.size(), encode(hashes, vdf::EncodeHash));
  if (!compiled.bodies.empty()) {
    add(vdf::SectionKind::kBodySignatures, compiled.bodies.size(), encode(compiled.bodies, vdf::EncodeBody));
    add(vdf::SectionKind::kBodyDatabase, compiled.bodies.size(), std::move(compiled.serialized));
  }
  if (!recipes.empty()) add(vdf::SectionKind::kRepairRecipes, recipes.size(), encode(recipes, vdf::EncodeRecipe));
  if (!meta.extensions.empty()) {
    std::vector<uint8_t> bytes;
    AppendNames(meta.extensions, &bytes);
    add(vdf::SectionKind::kExtensions, meta.extensions.size(), std::move(bytes));
  }

  uint64_t offset = (vdf::SectionTableSize(sections.size()) + 7) & ~uint64_t{7};
  std::vector<vdf::Section> table;
  for (auto& [section, bytes] : sections) {
    section.offset = offset;
    offset = (offset + bytes.size() + 7) & ~uint64_t{7};
    table.push_back(section);
  }
  out->payload.clear();
  ByteWriter w(&out->payload);
  vdf::EncodeSectionTable(table, &w);
  for (const auto& [section, bytes] : sections) {
    Align8(&out->payload);
    w.Bytes(bytes);
  }
  Align8(&out->payload);

  vdf::Header& h = out->header;
  h = vdf::Header{};
  h.vdf_version = *meta.vdf_version;
  h.year = meta.date->year;
  h.month = meta.date->month;
  h.day = meta.date->day;
  h.fup = meta.fup.value_or(0);
  h.set_payload_size = out->payload.size();
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(out->payload.data(), out->payload.size(), digest);
  std::copy_n(digest, h.set_id.size(), h.set_id.begin());
  return true;
}

}  // namespace qze::compiler
