#include "compiler/set_builder.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "compiler/detection_resolver.h"
#include "compiler/literal_core.h"
#include "compiler/set_layout.h"
#include "format/logical_expression.h"
#include "platform/worker_thread.h"

namespace qze::compiler {
namespace {

// A prefilter needs this many exact bytes to be rare enough to be worth it.
constexpr size_t kMinPrefilterFixedBytes = 4;

// Where a body signature is matched, and how it is compiled.
struct BodyPlan {
  size_t source = 0;  // the body signature it comes from
  std::string expression;
  vdf::BodySignature record;
  bool inBlock = false;
  unsigned int flags = 0;
  hs_expr_ext_t ext{};
  std::vector<uint8_t> confirmation;  // with a literal core
  // Not empty: the pattern goes into a literal database as these bytes
  // (its core, or the whole pattern when it is exact bytes alone).
  std::string literal;
};

// A body signature as the matcher gets it: an ordinary one, or a
// subsignature of logical signature `logical`.
struct PlannedBody {
  const BodyEntry* entry;
  uint32_t detection;  // the detection, or the logical signature's index
  bool subsignature = false;
  uint32_t number = 0;  // of the subsignature
  bool counted = true;  // whether its logical signature reads its count, not only that it matched
};

bool IsExact(const BodyPattern& pattern) {
  return std::all_of(pattern.elements.begin(), pattern.elements.end(),
                     [](const PatternElement& e) { return e.exact(); });
}

// The pattern whole, or, with `min_core` not 0, its literal core of at least
// that many bytes where it has one (FindLiteralCore) with the confirmation
// of the rest; `id` is its id in the matcher.
BodyPlan PlanBody(const PlannedBody& planned, bool has_recipe, size_t min_core = 0, uint32_t id = 0) {
  const BodyEntry& e = *planned.entry;
  BodyPlan p;
  p.expression = e.pattern.expression;
  p.record.detection = planned.detection;
  p.record.target = e.target;
  p.record.offsetKind = e.offsetKind;
  p.record.section = e.section;
  p.record.offset = e.offset;
  p.record.range = e.range;
  if (planned.subsignature) {
    p.record.flags |= vdf::kBodySubsignature;
    p.record.subsignature = planned.number;
  }
  const bool needs_start = e.offsetKind != vdf::OffsetKind::kAnywhere || has_recipe;
  const bool fixed = e.pattern.fixed_length();
  p.record.length = fixed ? static_cast<uint32_t>(e.pattern.minLength) : 0;
  p.flags = HS_FLAG_DOTALL | (e.pattern.caseless ? HS_FLAG_CASELESS : 0);
  if (needs_start && !fixed) {
    p.flags |= HS_FLAG_SOM_LEFTMOST;
    p.record.flags |= vdf::kBodyReportsStart;
  } else if (e.offsetKind == vdf::OffsetKind::kAnywhere &&
             (!planned.subsignature || (min_core && !planned.counted))) {
    // Where it matches does not matter: the first match decides. (A
    // subsignature's matches are counted where its signature compares the
    // count; a single one is as good elsewhere, and spares the matcher
    // reporting every place of a frequent one.)
    p.flags |= HS_FLAG_SINGLEMATCH;
  }
  // Matches of bounded length are found in overlapping windows; the others
  // need the file as one stream.
  p.inBlock = e.pattern.maxLength && *e.pattern.maxLength <= vdf::kMaxBlockOverlap;
  if (!p.inBlock && e.offsetKind == vdf::OffsetKind::kFromStart && e.pattern.maxLength &&
      *e.pattern.maxLength < UINT32_MAX && e.range < UINT32_MAX && e.offset < UINT32_MAX) {
    // Where a match may end at the latest lets the matcher drop the pattern
    // once the scan has passed it. (No earliest end: the stream may start
    // later in the file than its first byte.)
    p.ext.flags = HS_EXT_FLAG_MAX_OFFSET;
    p.ext.max_offset = e.offset + e.range + *e.pattern.maxLength;
  }
  if (min_core > 0 && p.inBlock && e.target != vdf::Target::kBoot) {
    if (auto core = FindLiteralCore(e.pattern, e.pattern.caseless, id, min_core)) {
      // Every place of the core is confirmed; the match's start comes from
      // the confirmation where the record says the matcher reports it.
      p.literal = std::move(core->bytes);
      p.flags = e.pattern.caseless ? HS_FLAG_CASELESS : 0;
      p.record.flags |= vdf::kBodyConfirmed;
      p.confirmation = std::move(core->confirmation);
    } else if (IsExact(e.pattern) && !e.pattern.elements.front().bytes[0]) {
      // (Not one that starts with a zero byte: the literal search refuses it
      // as empty.)
      for (const PatternElement& el : e.pattern.elements) p.literal += static_cast<char>(el.bytes._Find_first());
      p.flags &= ~HS_FLAG_DOTALL;  // not a flag of the literal search
    }
  }
  return p;
}

std::string RefusalMessage(const hs_compile_error_t* error) {
  return std::string("the matcher cannot compile this pattern: ") +
         (error && error->message ? error->message : "unknown error");
}

// The mode of the database a pattern goes into.
unsigned int ModeOf(const BodyPlan& plan) {
  if (plan.inBlock || plan.record.target == vdf::Target::kBoot) return HS_MODE_BLOCK;
  return HS_MODE_STREAM | ((plan.flags & HS_FLAG_SOM_LEFTMOST) ? HS_MODE_SOM_HORIZON_LARGE : 0);
}

// Empty when the matcher compiles the pattern alone, else why not.
std::string RefusalAlone(const BodyPlan& plan) {
  if (!plan.literal.empty()) return {};
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  const char* expression = plan.expression.c_str();
  const unsigned int id = 0;
  const hs_expr_ext_t* ext = &plan.ext;
  if (hs_compile_ext_multi(&expression, &plan.flags, &id, &ext, 1, ModeOf(plan), nullptr, &db, &error) ==
      HS_SUCCESS) {
    hs_free_database(db);
    return {};
  }
  std::string message = RefusalMessage(error);
  hs_free_compile_error(error);
  return message;
}

// Compiles the patterns `members` (indexes into `plans`, which are also
// their ids: the body signatures, then the prefilters) in `mode`: their
// literals with `literal`, else their expressions.
bool CompileDatabase(const std::vector<PlannedBody>& bodies, const std::vector<BodyPlan>& plans,
                     const std::vector<unsigned int>& members, unsigned int mode, bool literal,
                     vdf::SerializedDatabase* out, std::vector<std::string>* errors) {
  out->patterns = static_cast<uint32_t>(members.size());
  if (members.empty()) return true;
  std::vector<const char*> expressions;
  std::vector<size_t> lengths;
  std::vector<unsigned int> flags;
  std::vector<const hs_expr_ext_t*> exts;
  bool som = false;
  for (unsigned int id : members) {
    const BodyPlan& plan = plans[id];
    expressions.push_back(literal ? plan.literal.data() : plan.expression.c_str());
    lengths.push_back(plan.literal.size());
    flags.push_back(plan.flags);
    exts.push_back(&plan.ext);
    som = som || (plan.flags & HS_FLAG_SOM_LEFTMOST);
  }
  if (som && (mode & HS_MODE_STREAM)) mode |= HS_MODE_SOM_HORIZON_LARGE;
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  const hs_error_t compiled = literal
                                  ? hs_compile_lit_multi(expressions.data(), flags.data(), members.data(),
                                                         lengths.data(), out->patterns, mode, nullptr, &db, &error)
                                  : hs_compile_ext_multi(expressions.data(), flags.data(), members.data(),
                                                         exts.data(), out->patterns, mode, nullptr, &db, &error);
  if (compiled != HS_SUCCESS) {
    const std::string message = RefusalMessage(error);
    if (error && error->expression >= 0 && static_cast<size_t>(error->expression) < members.size()) {
      const size_t source = plans[members[error->expression]].source;
      errors->push_back(MessageAt(bodies[source].entry->where, message));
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
  out->bytes.assign(bytes, bytes + length);
  std::free(bytes);
  return true;
}

struct DatabaseJob {
  std::vector<unsigned int> members;
  unsigned int mode;
  bool literal;
  vdf::SerializedDatabase* out;
  std::vector<std::string> errors;
  bool ok = false;
};

// Compiles the databases at once, each on a thread of its own where one can
// start; the messages come in the order of the jobs.
bool CompileDatabases(const std::vector<PlannedBody>& bodies, const std::vector<BodyPlan>& plans,
                      std::vector<DatabaseJob>* jobs, std::vector<std::string>* errors) {
  auto run = [&](DatabaseJob* job) {
    job->ok = CompileDatabase(bodies, plans, job->members, job->mode, job->literal, job->out, &job->errors);
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < jobs->size(); ++k) {
    try {
      threads.push_back(qz::platform::StartWorkerThread([&run, job = &(*jobs)[k]] { run(job); }));
    } catch (const std::system_error&) {
      run(&(*jobs)[k]);
    }
  }
  run(&jobs->front());
  for (std::thread& t : threads) t.join();
  bool ok = true;
  for (DatabaseJob& job : *jobs) {
    errors->insert(errors->end(), job.errors.begin(), job.errors.end());
    ok = ok && job.ok;
  }
  return ok;
}

// The ordinary body signatures, then the subsignatures of every logical
// signature in order: their index here is their id in the matcher.
std::vector<PlannedBody> PlanBodies(const SourceSet& sources, const DetectionIndex& index) {
  std::vector<PlannedBody> bodies;
  for (const BodyEntry& e : sources.bodies) bodies.push_back({&e, index.of.at(e.name)});
  for (size_t l = 0; l < sources.logicals.size(); ++l) {
    const LogicalEntry& logical = sources.logicals[l];
    uint64_t counted = vdf::CountedSubsignatures(logical.program);
    for (const PcreEntry& p : logical.pcres) counted |= vdf::CountedSubsignatures(p.trigger);
    for (const BodyEntry& sub : logical.subsignatures) {
      bodies.push_back({&sub, static_cast<uint32_t>(l), true, sub.number, (counted >> (sub.number & 63) & 1) != 0});
    }
  }
  return bodies;
}

// The plan of body signature `i`: whole, as its literal core, or with
// `min_core` kMinFallbackCoreBytes in the smaller form tried when the
// matcher refuses it whole.
BodyPlan PlanOf(const SourceSet& sources, const std::vector<PlannedBody>& bodies, size_t i, size_t min_core) {
  const BodyEntry& e = *bodies[i].entry;
  const auto meta = sources.metadata.detections.find(e.name);
  const bool has_recipe =
      !bodies[i].subsignature && meta != sources.metadata.detections.end() && meta->second.recipe;
  BodyPlan plan = PlanBody(bodies[i], has_recipe, min_core, static_cast<uint32_t>(i));
  plan.source = i;
  return plan;
}

// Whether the matcher might refuse the plan: exact bytes and literal cores
// it always takes.
bool MayBeRefused(const BodyPlan& plan, const BodyEntry& e) {
  return plan.literal.empty() && !(plan.record.flags & vdf::kBodyConfirmed) && !IsExact(e.pattern);
}

// Compiles alone each plan the matcher might refuse, on worker threads. A
// refused one whose smaller form the matcher takes is marked in *smaller;
// one without such a form is named in *errors, in the order of the bodies.
void FindRefused(const SourceSet& sources, const std::vector<PlannedBody>& bodies,
                 const std::vector<BodyPlan>& plans, std::vector<char>* smaller, std::vector<std::string>* errors) {
  std::vector<size_t> suspects;
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (MayBeRefused(plans[i], *bodies[i].entry)) suspects.push_back(i);
  }
  std::vector<std::string> refusals(bodies.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next++) < suspects.size();) {
      const size_t i = suspects[k];
      std::string why = RefusalAlone(plans[i]);
      if (why.empty()) continue;
      const BodyPlan fallback = PlanOf(sources, bodies, i, kMinFallbackCoreBytes);
      if ((fallback.record.flags & vdf::kBodyConfirmed) && RefusalAlone(fallback).empty()) {
        (*smaller)[i] = true;
      } else {
        refusals[i] = std::move(why);
      }
    }
  };
  std::vector<std::thread> threads;
  const unsigned workers = std::min(qz::platform::AvailableProcessors(), 8u);
  for (unsigned t = 1; t < workers && suspects.size() > t * 16; ++t) {
    try {
      threads.push_back(qz::platform::StartWorkerThread(work));
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (!refusals[i].empty()) errors->push_back(MessageAt(bodies[i].entry->where, refusals[i]));
  }
}

// The body signatures' records and matcher databases; a block database of
// more patterns than the options allow is compiled in parts of equal size.
// A pattern the matcher refuses whole goes in its smaller form; one that has
// none is named in *errors, and nothing is compiled.
bool CompileBodies(const SourceSet& sources, const DetectionIndex& index, const BuildOptions& options,
                   vdf::SetContent* out, std::vector<std::string>* errors, BuildStats* stats) {
  const std::vector<PlannedBody> bodies = PlanBodies(sources, index);
  const size_t min_core = options.literalCores ? kMinCoreBytes : 0;
  std::vector<BodyPlan> plans;
  for (size_t i = 0; i < bodies.size(); ++i) plans.push_back(PlanOf(sources, bodies, i, min_core));
  std::vector<char> smaller(bodies.size());  // not vector<bool>: written by several threads
  const size_t errors_before = errors->size();
  FindRefused(sources, bodies, plans, &smaller, errors);
  if (errors->size() != errors_before) return false;
  std::vector<unsigned int> block, stream, boot;
  for (size_t i = 0; i < bodies.size(); ++i) {
    const BodyEntry& e = *bodies[i].entry;
    if (smaller[i]) plans[i] = PlanOf(sources, bodies, i, kMinFallbackCoreBytes);
    out->bodies.push_back(plans[i].record);
    if (!plans[i].confirmation.empty()) {
      out->confirmations.insert(out->confirmations.end(), plans[i].confirmation.begin(),
                                plans[i].confirmation.end());
      ++out->confirmationCount;
      plans[i].confirmation = {};
    }
    // A boot sector is matched whole, in a database of its own.
    if (e.target == vdf::Target::kBoot) {
      boot.push_back(static_cast<unsigned int>(i));
      continue;
    }
    (plans[i].inBlock ? block : stream).push_back(static_cast<unsigned int>(i));
    if (plans[i].inBlock) {
      out->blockOverlap = std::max(out->blockOverlap, static_cast<uint32_t>(*e.pattern.maxLength));
    }
  }
  // Prefilters only when every stream pattern has one: the stream database
  // runs from the first prefilter match on, or from the start without them.
  const bool prefiltered = !stream.empty() && std::all_of(stream.begin(), stream.end(), [&](unsigned int id) {
    const auto& prefix = bodies[id].entry->pattern.prefix;
    return prefix && prefix->maxLength <= vdf::kMaxBlockOverlap && prefix->fixedBytes >= kMinPrefilterFixedBytes;
  });
  if (prefiltered) {
    for (unsigned int id : stream) {
      const PatternPrefix& prefix = *bodies[id].entry->pattern.prefix;
      BodyPlan p;
      p.source = id;
      const BodyPattern& pattern = bodies[id].entry->pattern;
      p.expression = prefix.expression;
      p.flags = HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH | (pattern.caseless ? HS_FLAG_CASELESS : 0);
      // Every match of the prefix holds its rarest factor, which lies in the
      // same window of the block database: the factor serves as well.
      const auto gap = std::find_if(pattern.elements.begin(), pattern.elements.end(), [](const PatternElement& e) {
        return e.kind == PatternElement::Kind::kGap && !e.max;
      });
      const auto factor = options.literalCores
                              ? RarestFactor(std::span(pattern.elements.begin(), gap), pattern.caseless)
                              : std::nullopt;
      if (factor) {
        p.literal = *factor;
        p.flags &= ~HS_FLAG_DOTALL;
      }
      block.push_back(static_cast<unsigned int>(bodies.size() + out->prefilters++));
      plans.push_back(p);
      out->blockOverlap = std::max(out->blockOverlap, static_cast<uint32_t>(prefix.maxLength));
    }
  }
  // The first stage, literals alone, and the patterns matched whole, each
  // in parts of at most the size the options allow.
  std::vector<unsigned int> literals, whole;
  for (unsigned int id : block) (plans[id].literal.empty() ? whole : literals).push_back(id);
  const size_t per_part = std::max<size_t>(options.blockDatabasePatterns, 1);
  std::vector<DatabaseJob> jobs;
  for (const bool literal : {true, false}) {
    const std::vector<unsigned int>& members = literal ? literals : whole;
    const size_t parts = (members.size() + per_part - 1) / per_part;
    for (size_t k = 0; k < parts; ++k) {
      jobs.push_back(
          {{members.begin() + members.size() * k / parts, members.begin() + members.size() * (k + 1) / parts},
           HS_MODE_BLOCK,
           literal,
           nullptr,
           {}});
    }
  }
  if (jobs.empty()) jobs.push_back({{}, HS_MODE_BLOCK, false, nullptr, {}});
  out->moreBlocks.resize(jobs.size() - 1);
  for (size_t k = 0; k < jobs.size(); ++k) jobs[k].out = k == 0 ? &out->block : &out->moreBlocks[k - 1];
  const size_t block_jobs = jobs.size();
  jobs.push_back({std::move(stream), HS_MODE_STREAM, false, &out->stream, {}});
  jobs.push_back({std::move(boot), HS_MODE_BLOCK, false, &out->boot, {}});
  if (!CompileDatabases(bodies, plans, &jobs, errors)) return false;
  if (stats) {
    for (unsigned int id : literals) {
      if (id < bodies.size()) ++((plans[id].record.flags & vdf::kBodyConfirmed) ? stats->factored : stats->exact);
    }
    stats->whole = std::count_if(whole.begin(), whole.end(), [&](unsigned int id) { return id < bodies.size(); }) +
                   jobs[block_jobs].members.size();
    for (size_t k = 0; k < jobs.size(); ++k) {
      const bool of_whole = k >= block_jobs ? k == block_jobs : !jobs[k].literal;
      if (of_whole) stats->wholeDatabaseBytes += jobs[k].out->bytes.size();
    }
  }
  return true;
}

// The logical signatures' records, their programs one after another.
void BuildLogicals(const SourceSet& sources, const DetectionIndex& index, vdf::SetContent* out) {
  for (const LogicalEntry& l : sources.logicals) {
    vdf::LogicalSignature r = l.record;
    r.detection = index.of.at(l.name);
    r.subsignatures = static_cast<uint8_t>(l.count);
    r.expressionOffset = static_cast<uint32_t>(out->expressions.size());
    r.expressionSize = static_cast<uint32_t>(l.program.size());
    out->expressions.insert(out->expressions.end(), l.program.begin(), l.program.end());
    if (l.container) {
      out->containers.push_back(*l.container);
      out->containers.back().logical = static_cast<uint32_t>(out->logicals.size());
    }
    out->logicals.push_back(r);
  }
}

// The PCRE subsignatures of the logical signatures, in their order: how
// many and their records.
std::pair<uint32_t, std::vector<uint8_t>> PcreSection(const SourceSet& sources) {
  std::pair<uint32_t, std::vector<uint8_t>> out;
  ByteWriter w(&out.second);
  for (size_t l = 0; l < sources.logicals.size(); ++l) {
    for (const PcreEntry& e : sources.logicals[l].pcres) {
      vdf::PcreSubsignature p;
      p.logical = static_cast<uint32_t>(l);
      p.number = static_cast<uint8_t>(e.number);
      p.flags = e.flags;
      p.offsetKind = e.offsetKind;
      p.options = e.options;
      p.offset = e.offset;
      p.range = e.range;
      p.trigger = e.trigger;
      p.pattern = e.pattern;
      vdf::EncodePcre(p, &w);
      ++out.first;
    }
  }
  return out;
}

}  // namespace

std::string MatcherRefusal(const BodyEntry& entry, bool subsignature) {
  const BodyPlan plan = PlanBody({&entry, 0, subsignature}, false);
  hs_expr_info_t* info = nullptr;
  hs_compile_error_t* error = nullptr;
  std::string why;
  if (hs_expression_ext_info(plan.expression.c_str(), plan.flags, &plan.ext, &info, &error) != HS_SUCCESS) {
    why = RefusalMessage(error);
  }
  std::free(info);
  if (error) hs_free_compile_error(error);
  return why;
}

bool BuildDefinitionSet(const SourceSet& sources, BuiltSet* out, std::vector<std::string>* errors,
                        const BuildOptions& options, BuildStats* stats) {
  const size_t errors_before = errors->size();
  const Metadata& meta = sources.metadata;
  if (!meta.vdfVersion) errors->push_back("metadata: no version statement");
  if (!meta.date) errors->push_back("metadata: no date statement");
  DetectionIndex index = NameDetections(sources);
  vdf::SetContent content;
  if (!ResolveDetections(sources, index, &content, errors) || errors->size() != errors_before) return false;
  content.hashes = ResolveHashes(sources.hashes, &index);
  content.allowed = ResolveHashes(sources.allowed, nullptr);
  content.sectionHashes = ResolveHashes(sources.sectionHashes, &index);
  content.importHashes = ResolveHashes(sources.importHashes, &index);
  BuildLogicals(sources, index, &content);
  std::tie(content.pcre_count, content.pcres) = PcreSection(sources);
  if (!CompileBodies(sources, index, options, &content, errors, stats)) return false;
  content.names = std::move(index.names);
  content.extensions = meta.extensions;
  LayOutSet(&content, meta, out);
  return true;
}

}  // namespace qze::compiler
