#include "compiler/compile.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>

#include "compiler/clamav_database.h"
#include "compiler/definition_writer.h"
#include "compiler/metadata.h"
#include "compiler/set_builder.h"
#include "compiler/signature_lines.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace qze::compiler {
namespace {

namespace platform = qz::platform;

bool ParseLine(SourceKind kind, std::string_view line, const SourceLocation& where, SourceSet* set,
               std::string* error) {
  if (kind == SourceKind::kMetadata) return ParseMetadataLine(line, where, &set->metadata, error);
  if (line.empty() || line[0] == '#') return true;
  if (kind == SourceKind::kHashes) {
    HashEntry entry;
    entry.where = where;
    if (!ParseHashLine(line, &entry, error)) return false;
    set->hashes.push_back(std::move(entry));
  } else {
    BodyEntry entry;
    entry.where = where;
    if (!ParseBodyLine(line, &entry, error)) return false;
    set->bodies.push_back(std::move(entry));
  }
  return true;
}

void ReadSource(const Source& source, SourceSet* set, std::vector<std::string>* errors) {
  std::string content;
  if (int err = platform::ReadWholeFile(platform::DecodeName(source.path), &content)) {
    errors->push_back(source.path + ": " + platform::EncodeName(platform::SystemErrorText(err)));
    return;
  }
  std::string_view rest(content);
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const SourceLocation where{source.path, number};
    std::string error;
    if (!ParseLine(source.kind, line, where, set, &error)) {
      errors->push_back(where.file + ":" + std::to_string(number) + ": " + error);
    }
  }
}

bool IsPublishedName(const std::string& name) { return IsClamavDatabaseName(name) || IsCdiffName(name); }

// Takes a published database file, or every database file of a directory:
// containers and cdiffs (with their signature files) into `published`, the
// others into the reader.
void AddClamavPath(const std::string& path, ClamavReader* reader, std::vector<PublishedFile>* published,
                   std::vector<std::string>* errors) {
  const std::wstring wide = platform::DecodeName(path);
  uint32_t attributes = 0;
  platform::EntryKind kind = platform::EntryKind::kOther;
  if (int err = platform::GetFileAttributes(wide, &attributes, &kind)) {
    errors->push_back(path + ": " + platform::EncodeName(platform::SystemErrorText(err)));
    return;
  }
  std::vector<std::string> files;
  if (kind == platform::EntryKind::kDirectory) {
    platform::FindPtr find;
    platform::FindData entry;
    for (int err = platform::FindFirst(wide + L"/*", &find, &entry); !err;
         err = platform::FindNext(find.get(), &entry)) {
      const std::string name = platform::EncodeName(entry.name);
      if (entry.kind == platform::EntryKind::kFile && IsPublishedName(name)) {
        files.push_back(path + (path.ends_with('/') ? "" : "/") + name);
      }
    }
    std::sort(files.begin(), files.end());
  } else if (!IsPublishedName(path)) {
    errors->push_back(path + ": not a signature database (unknown extension)");
    return;
  } else {
    files.push_back(path);
  }
  for (const std::string& file : files) {
    std::string content;
    if (int err = platform::ReadWholeFile(platform::DecodeName(file), &content)) {
      errors->push_back(file + ": " + platform::EncodeName(platform::SystemErrorText(err)));
      continue;
    }
    if (!IsContainerName(file) && !IsCdiffName(file)) {
      reader->Add(file, {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
      continue;
    }
    PublishedFile p;
    p.path = file;
    p.bytes = std::move(content);
    p.hasSign = platform::ReadWholeFile(platform::DecodeName(file + ".sign"), &p.sign) == 0;
    published->push_back(std::move(p));
  }
}

// The version 0.0.0.V as the header holds it (bytes C, B, A, D).
uint32_t ContainerVersion(uint32_t v) { return (v >> 8 & 0xFF) | (v >> 16 & 0xFF) << 8 | (v & 0xFF) << 24; }

Date Today() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd{days};
  return {static_cast<uint16_t>(static_cast<int>(ymd.year())),
          static_cast<uint8_t>(static_cast<unsigned>(ymd.month())),
          static_cast<uint8_t>(static_cast<unsigned>(ymd.day()))};
}

// Reads the published databases into the set; false when the compile
// cannot go on.
bool ReadClamav(const CompileOptions& options, SourceSet* set, ClamavReport* report,
                std::vector<std::string>* errors) {
  ClamavReader reader(set, report);
  std::vector<PublishedFile> published;
  for (const std::string& path : options.clamav) AddClamavPath(path, &reader, &published, errors);
  VersionsResult versions = ChooseNewestVersions(published, options.trust);
  errors->insert(errors->end(), versions.refused.begin(), versions.refused.end());
  report->notes = std::move(versions.notes);
  for (ChosenDatabase& db : versions.chosen) reader.AddContainerContent(db.name, db.header, std::move(db.members));
  reader.Finish();
  errors->insert(errors->end(), report->refused.begin(), report->refused.end());
  if (options.strict) {
    errors->insert(errors->end(), report->unreadable.begin(), report->unreadable.end());
  }
  Metadata& meta = set->metadata;
  if (!meta.vdfVersion) meta.vdfVersion = ContainerVersion(report->highestVersion.value_or(0));
  if (!meta.date) meta.date = report->newestBuild ? report->newestDate : Today();
  return errors->empty();
}

// The account of the published databases: containers, lines left out, the
// patterns the matcher refused, and the tallies by kind.
void Report(const CompileOptions& options, const ClamavReport& report, const std::vector<std::string>& dropped) {
  if (!options.report) return;
  auto& out = *options.report;
  out.insert(out.end(), report.notes.begin(), report.notes.end());
  if (!options.strict) {
    for (const std::string& line : report.unreadable) out.push_back(line + " (skipped)");
  }
  for (const auto* lines : {&report.uncompilable, &dropped}) {
    for (const std::string& line : *lines) out.push_back(line + " (skipped)");
  }
  for (const std::string& line : FormatTallies(report)) out.push_back(line);
}

// How the body patterns are matched, and what the ones matched whole cost.
std::string PatternAccount(const BuildStats& stats) {
  return "body patterns: " + std::to_string(stats.factored) + " by a literal factor, " +
         std::to_string(stats.exact) + " as literals, " + std::to_string(stats.whole) +
         " whole without a usable factor (" + std::to_string(stats.wholeDatabaseBytes) +
         " bytes of matcher database)";
}

bool HoldsSignatures(const SourceSet& set) {
  return !set.hashes.empty() || !set.bodies.empty() || !set.sectionHashes.empty() || !set.importHashes.empty() ||
         !set.logicals.empty();
}

// Published signatures whose patterns the matcher refuses in every form are
// left out, counted, and their places kept in *dropped; true when `errors`
// named only such signatures and they were taken out.
bool DropUncompilable(const std::vector<std::string>& errors, SourceSet* set, ClamavReport* report,
                      std::vector<std::string>* dropped) {
  constexpr std::string_view kRefused = ": the matcher cannot compile this pattern";
  std::set<std::string> places;
  for (const std::string& e : errors) {
    const size_t at = e.find(kRefused);
    if (at == std::string::npos) return false;
    places.insert(e.substr(0, at));
  }
  auto named = [&](const SourceLocation& w) {
    if (!w.published || places.count(w.file + ":" + std::to_string(w.line)) == 0) return false;
    CountRefusedPattern(w.file, report);
    return true;
  };
  const size_t before = set->bodies.size() + set->logicals.size();
  std::erase_if(set->bodies, [&](const BodyEntry& b) { return named(b.where); });
  std::erase_if(set->logicals, [&](const LogicalEntry& l) { return named(l.where); });
  if (set->bodies.size() + set->logicals.size() == before) return false;
  dropped->insert(dropped->end(), errors.begin(), errors.end());
  return true;
}

}  // namespace

std::vector<std::string> CompileDefinitions(const CompileOptions& options) {
  std::vector<std::string> errors;
  SourceSet set;
  for (const Source& source : options.sources) ReadSource(source, &set, &errors);
  if (!errors.empty()) return errors;
  ClamavReport report;
  std::vector<std::string> dropped;
  if (!options.clamav.empty() && !ReadClamav(options, &set, &report, &errors)) {
    Report(options, report, dropped);
    return errors;
  }
  // A published collection of which nothing is left is an error, not an
  // empty set.
  auto empty_collection = [&] { return !options.clamav.empty() && !HoldsSignatures(set); };
  BuiltSet built;
  BuildStats stats;
  // Each round leaves out the published signatures that the matcher refused
  // in every form (the builder names all it finds alone in one round), so
  // the rounds end: every one takes a signature out or stops.
  while (!empty_collection() && !BuildDefinitionSet(set, &built, &errors, options.build, &stats)) {
    if (options.clamav.empty() || !DropUncompilable(errors, &set, &report, &dropped)) {
      Report(options, report, dropped);
      return errors;
    }
    errors.clear();
  }
  Report(options, report, dropped);
  if (empty_collection()) {
    errors.push_back("no signature to compile: the published databases hold none that the engine can match");
    return errors;
  }
  if (options.patternAccount) *options.patternAccount = PatternAccount(stats);
  const std::string failure = WriteDefinitionFiles(built, platform::DecodeName(options.output), options.split);
  if (!failure.empty()) errors.push_back(failure);
  return errors;
}

}  // namespace qze::compiler
