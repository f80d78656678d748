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

// A matcher database as the definition file holds it.
struct Database {
  std::vector<uint8_t> serialized;
  uint32_t count = 0;
};

struct Compiled {
  std::vector<vdf::BodySignature> bodies;
  Database block, stream;
  uint32_t overlap = 0;     // the longest match of the block database
  uint32_t prefilters = 0;  // in the block database, one per stream pattern
};

// A prefilter needs this many exact bytes to be rare enough to be worth it.
constexpr size_t kMinPrefilterFixedBytes = 4;

// Where a body signature is matched, and how it is compiled.
struct BodyPlan {
  size_t source = 0;  // the body signature it comes from
  std::string expression;
  vdf::BodySignature record;
  bool in_block = false;
  unsigned int flags = 0;
  hs_expr_ext_t ext{};
};

BodyPlan PlanBody(const BodyEntry& e, uint32_t detection, bool has_recipe) {
  BodyPlan p;
  p.expression = e.pattern.expression;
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
  // Matches of bounded length are found in overlapping windows; the others
  // need the file as one stream.
  p.in_block = e.pattern.max_length && *e.pattern.max_length <= vdf::kMaxBlockOverlap;
  if (!p.in_block && e.offset_kind == vdf::OffsetKind::kFromStart && e.pattern.max_length &&
      *e.pattern.max_length < UINT32_MAX && e.range < UINT32_MAX && e.offset < UINT32_MAX) {
    // Where a match may end at the latest lets the matcher drop the pattern
    // once the scan has passed it. (No earliest end: the stream may start
    // later in the file than its first byte.)
    p.ext.flags = HS_EXT_FLAG_MAX_OFFSET;
    p.ext.max_offset = e.offset + e.range + *e.pattern.max_length;
  }
  return p;
}

// Compiles the patterns `members` (indexes into `plans`, which are also
// their ids: the body signatures, then the prefilters) in `mode`.
bool CompileDatabase(const SourceSet& sources, const std::vector<BodyPlan>& plans,
                     const std::vector<unsigned int>& members, unsigned int mode, Database* out,
                     std::vector<std::string>* errors) {
  out->count = static_cast<uint32_t>(members.size());
  if (members.empty()) return true;
  std::vector<const char*> expressions;
  std::vector<unsigned int> flags;
  std::vector<const hs_expr_ext_t*> exts;
  bool som = false;
  for (unsigned int id : members) {
    expressions.push_back(plans[id].expression.c_str());
    flags.push_back(plans[id].flags);
    exts.push_back(&plans[id].ext);
    som = som || (plans[id].flags & HS_FLAG_SOM_LEFTMOST);
  }
  if (som && (mode & HS_MODE_STREAM)) mode |= HS_MODE_SOM_HORIZON_LARGE;
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_ext_multi(expressions.data(), flags.data(), members.data(), exts.data(),
                           out->count, mode, nullptr, &db, &error) != HS_SUCCESS) {
    const std::string message = std::string("the matcher cannot compile this pattern: ") +
                                (error && error->message ? error->message : "unknown error");
    if (error && error->expression >= 0 && static_cast<size_t>(error->expression) < members.size()) {
      const size_t source = plans[members[error->expression]].source;
      errors->push_back(At(sources.bodies[source].where, message));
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

bool CompileBodies(const SourceSet& sources, const std::map<std::string, uint32_t>& index,
                   Compiled* out, std::vector<std::string>* errors) {
  std::vector<BodyPlan> plans;
  std::vector<unsigned int> block, stream;
  for (size_t i = 0; i < sources.bodies.size(); ++i) {
    const BodyEntry& e = sources.bodies[i];
    const auto meta = sources.metadata.detections.find(e.name);
    const bool has_recipe = meta != sources.metadata.detections.end() && meta->second.recipe;
    plans.push_back(PlanBody(e, index.at(e.name), has_recipe));
    plans.back().source = i;
    out->bodies.push_back(plans.back().record);
    (plans.back().in_block ? block : stream).push_back(static_cast<unsigned int>(i));
    if (plans.back().in_block) {
      out->overlap = std::max(out->overlap, static_cast<uint32_t>(*e.pattern.max_length));
    }
  }
  // Prefilters only when every stream pattern has one: the stream database
  // runs from the first prefilter match on, or from the start without them.
  const bool prefiltered =
      !stream.empty() && std::all_of(stream.begin(), stream.end(), [&](unsigned int id) {
        const auto& prefix = sources.bodies[id].pattern.prefix;
        return prefix && prefix->max_length <= vdf::kMaxBlockOverlap &&
               prefix->fixed_bytes >= kMinPrefilterFixedBytes;
      });
  if (prefiltered) {
    for (unsigned int id : stream) {
      const PatternPrefix& prefix = *sources.bodies[id].pattern.prefix;
      BodyPlan p;
      p.source = id;
      p.expression = prefix.expression;
      p.flags = HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH;
      block.push_back(static_cast<unsigned int>(sources.bodies.size() + out->prefilters++));
      plans.push_back(p);
      out->overlap = std::max(out->overlap, static_cast<uint32_t>(prefix.max_length));
    }
  }
  return CompileDatabase(sources, plans, block, HS_MODE_BLOCK, &out->block, errors) &&
         CompileDatabase(sources, plans, stream, HS_MODE_STREAM, &out->stream, errors);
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
  for (const auto& [detection_name, d] : meta.detections) {
    // A reference of its own: clang 14 cannot capture a structured binding
    // in a lambda.
    const std::string& name = detection_name;
    const auto it = index.find(name);
    if (it == index.end()) {
      errors->push_back(At(d.where, "no signature is named " + name));
      continue;
    }
    vdf::Detection& det = detections[it->second];
    det.type = d.type;
    det.flags = static_cast<uint8_t>((d.suspicious ? vdf::kDetectionSuspicious : 0) |
                                     (d.remnant ? vdf::kDetectionRemnant : 0));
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
  }
  if (compiled.block.count > 0) {
    std::vector<uint8_t> bytes;
    ByteWriter w(&bytes);
    w.U32(compiled.overlap);
    w.U32(compiled.prefilters);
    w.Bytes(compiled.block.serialized);
    add(vdf::SectionKind::kBlockDatabase, compiled.block.count, std::move(bytes));
  }
  if (compiled.stream.count > 0) {
    add(vdf::SectionKind::kStreamDatabase, compiled.stream.count, std::move(compiled.stream.serialized));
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
