#include "compiler/clamav_database.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "compiler/clamav_container.h"
#include "compiler/logical_lines.h"
#include "compiler/set_builder.h"
#include "compiler/signature_lines.h"

namespace qze::compiler {
namespace {

enum class Handling {
  kFileHash,
  kSectionHash,
  kImportHash,  // hash:size:name of an import table's text
  kBody,
  kOldBody,  // name=hex, the oldest body format
  kLogical,
  kAllow,
  kIgnore,
  kCounted,      // a kind the engine cannot match: counted, line by line
  kCountedFile,  // the same, one signature a file
  kYara,
  kNoSignatures,
};

struct KindRule {
  std::string_view extension;
  Handling handling;
  std::string_view reason = {};  // why a kCounted kind is skipped
};

constexpr KindRule kKinds[] = {
    {"hdb", Handling::kFileHash},
    {"hdu", Handling::kFileHash},
    {"hsb", Handling::kFileHash},
    {"hsu", Handling::kFileHash},
    {"mdb", Handling::kSectionHash},
    {"mdu", Handling::kSectionHash},
    {"msb", Handling::kSectionHash},
    {"msu", Handling::kSectionHash},
    {"ndb", Handling::kBody},
    {"ndu", Handling::kBody},
    {"db", Handling::kOldBody},
    {"ldb", Handling::kLogical},
    {"ldu", Handling::kLogical},
    {"fp", Handling::kAllow},
    {"sfp", Handling::kAllow},
    {"ign", Handling::kIgnore},
    {"ign2", Handling::kIgnore},
    {"cbc", Handling::kCountedFile, "bytecode"},
    {"yar", Handling::kYara, "YARA rule"},
    {"yara", Handling::kYara, "YARA rule"},
    {"idb", Handling::kCounted, "icon"},
    {"crb", Handling::kCounted, "certificate"},
    {"cat", Handling::kCounted, "certificate"},
    {"pdb", Handling::kCounted, "phishing"},
    {"gdb", Handling::kCounted, "phishing"},
    {"wdb", Handling::kCounted, "phishing"},
    {"cdb", Handling::kCounted, "container metadata"},
    {"imp", Handling::kImportHash},
    {"ftm", Handling::kCounted, "file type magic"},
    {"pwdb", Handling::kCounted, "archive password"},
    {"info", Handling::kNoSignatures},
    {"cfg", Handling::kNoSignatures},
};

constexpr std::string_view kUnreadable = "unreadable";
constexpr std::string_view kOtherLevel = "for another engine level";
constexpr std::string_view kOnIgnoreList = "on an ignore list";
constexpr std::string_view kUncompilable = "pattern the matcher cannot compile";

std::string Extension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  std::string ext(dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const KindRule* RuleFor(std::string_view extension) {
  for (const KindRule& k : kKinds) {
    if (k.extension == extension) return &k;
  }
  return nullptr;
}

std::string LineMd5(std::string_view line) {
  return HexMd5({reinterpret_cast<const uint8_t*>(line.data()), line.size()});
}

// Calls `visit(line, number)` for every line that is neither empty nor a
// comment.
template <typename Visit>
void ForEachLine(std::string_view content, Visit visit) {
  for (size_t number = 1; !content.empty(); ++number) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    visit(line, number);
  }
}

bool IsHexDigest(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::optional<uint64_t> Level(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// False when the level range the line gives (a field that is no number
// gives none; the parser refuses the line then) leaves out kEngineLevel.
bool ForEngineLevel(Handling handling, std::string_view line) {
  std::optional<uint64_t> min, max;
  if (handling == Handling::kLogical) {
    const std::vector<std::string_view> fields = SplitFields(line, ';');
    if (fields.size() < 2) return true;
    for (std::string_view pair : SplitFields(fields[1], ',')) {
      if (!pair.starts_with("Engine:")) continue;
      pair.remove_prefix(7);
      const size_t dash = pair.find('-');
      min = Level(pair.substr(0, dash));
      if (dash != std::string_view::npos) max = Level(pair.substr(dash + 1));
    }
  } else {
    const std::vector<std::string_view> fields = SplitFields(line);
    const size_t first = handling == Handling::kBody ? 4 : 3;  // hash lines: size, digest, name
    if (fields.size() > first) min = Level(fields[first]);
    if (handling == Handling::kBody && fields.size() > first + 1) max = Level(fields[first + 1]);
  }
  return (!min || *min <= kEngineLevel) && (!max || kEngineLevel <= *max);
}

}  // namespace

bool IsClamavDatabaseName(std::string_view name) {
  const std::string ext = Extension(name);
  return IsContainerExtension(ext) || RuleFor(ext) != nullptr;
}

std::vector<std::string> FormatTallies(const ClamavReport& report) {
  std::vector<std::string> lines;
  for (const auto& [kind, tally] : report.kinds) {
    uint64_t skipped = 0;
    std::string reasons;
    for (const auto& [reason, n] : tally.skipped) {
      skipped += n;
      reasons += (reasons.empty() ? "" : ", ") + std::to_string(n) + " " + reason;
    }
    std::string line = kind + ": " + std::to_string(tally.compiled) + " compiled";
    if (skipped > 0) line += ", " + std::to_string(skipped) + " skipped (" + reasons + ")";
    lines.push_back(line);
  }
  if (report.otherFiles > 0) {
    lines.push_back(std::to_string(report.otherFiles) + " files without signatures passed over");
  }
  return lines;
}

void ClamavReader::Add(std::string_view name, std::span<const uint8_t> bytes) {
  const std::string ext = Extension(name);
  if (IsContainerExtension(ext)) {
    AddContainer(name, bytes);
    return;
  }
  pending_.push_back({std::string(name), std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())});
}

void ClamavReader::AddContainer(std::string_view name, std::span<const uint8_t> bytes) {
  ContainerHeader header;
  std::vector<ContainerMember> members;
  if (std::string why = ReadContainer(bytes, &header, &members, maxUnpacked_); !why.empty()) {
    report_->refused.push_back(std::string(name) + ": " + why);
    return;
  }
  report_->notes.push_back(std::string(name) + ": version " + std::to_string(header.version) + " built " +
                           header.buildTime + ", digital signature not checked");
  AddContainerContent(name, header, std::move(members));
}

void ClamavReader::AddContainerContent(std::string_view name, const ContainerHeader& header,
                                       std::vector<ContainerMember> members) {
  report_->highestVersion = std::max(report_->highestVersion.value_or(0), header.version);
  if (!report_->newestBuild || header.buildSeconds > *report_->newestBuild) {
    report_->newestBuild = header.buildSeconds;
    report_->newestDate = header.buildDate;
  }
  for (ContainerMember& m : members) {
    // A member is named by its container, and never unpacks a container.
    const std::string member_name = std::string(name) + "/" + m.name;
    if (IsContainerExtension(Extension(m.name))) {
      ++report_->otherFiles;
      continue;
    }
    pending_.push_back({member_name, std::move(m.content)});
  }
}

void ClamavReader::Finish() {
  for (const Pending& p : pending_) {
    const KindRule* rule = RuleFor(Extension(p.name));
    if (rule && rule->handling == Handling::kIgnore) ReadIgnoreList(p);
  }
  for (const Pending& p : pending_) ReadSignatures(p);
  pending_.clear();
}

// .ign2: "name" or "name:MD5 of its line"; the older .ign also
// "database:line:name".
void ClamavReader::ReadIgnoreList(const Pending& file) {
  KindTally& tally = report_->kinds[Extension(file.name)];
  ForEachLine(file.content, [&](std::string_view line, size_t number) {
    const std::vector<std::string_view> f = SplitFields(line);
    std::string_view name = f[0];
    std::string_view md5;
    if (f.size() == 2 && IsHexDigest(f[1])) md5 = f[1];
    if (f.size() >= 3) name = f[2];
    if (!IsValidDetectionName(name) || (f.size() == 2 && md5.empty()) || f.size() > 4) {
      report_->unreadable.push_back(file.name + ":" + std::to_string(number) + ": not a signature name");
      ++tally.skipped[std::string(kUnreadable)];
      return;
    }
    if (md5.empty()) {
      ignored_.emplace(name);
    } else {
      std::string lower(md5);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ignoredMd5_.emplace(std::string(name), lower);
    }
    ++tally.compiled;
  });
}

bool ClamavReader::Ignored(std::string_view name, std::string_view line) const {
  if (ignored_.find(name) != ignored_.end()) return true;
  auto [first, last] = ignoredMd5_.equal_range(name);
  if (first == last) return false;
  const std::string md5 = LineMd5(line);
  return std::any_of(first, last, [&](const auto& entry) { return entry.second == md5; });
}

void ClamavReader::ReadSignatures(const Pending& file) {
  const std::string ext = Extension(file.name);
  const KindRule* rule = RuleFor(ext);
  if (!rule || rule->handling == Handling::kNoSignatures) {
    ++report_->otherFiles;
    return;
  }
  if (rule->handling == Handling::kIgnore) return;
  KindTally& tally = report_->kinds[ext];
  if (rule->handling == Handling::kCountedFile) {
    ++tally.skipped[std::string(rule->reason)];
    return;
  }
  const bool leveled = rule->handling == Handling::kFileHash || rule->handling == Handling::kAllow ||
                       rule->handling == Handling::kSectionHash || rule->handling == Handling::kImportHash ||
                       rule->handling == Handling::kBody || rule->handling == Handling::kLogical;
  ForEachLine(file.content, [&](std::string_view line, size_t number) {
    if (leveled && !ForEngineLevel(rule->handling, line)) {
      ++tally.skipped[std::string(kOtherLevel)];
      return;
    }
    const SourceLocation where{file.name, number, true};
    std::string error, unsupported, refusal;
    std::string name;
    bool ok = false;
    bool ignored = false;
    switch (rule->handling) {
      case Handling::kCounted: ++tally.skipped[std::string(rule->reason)]; return;
      case Handling::kYara: {
        const std::string_view word = line.substr(0, line.find_first_of(" \t"));
        if (word == "rule" || word == "private" || word == "global") ++tally.skipped[std::string(rule->reason)];
        return;
      }
      case Handling::kFileHash:
      case Handling::kAllow:
      case Handling::kSectionHash:
      case Handling::kImportHash: {
        HashEntry e;
        e.where.line = number;  // hash signatures are never blamed by place
        ok = rule->handling == Handling::kSectionHash ? ParseSectionHashLine(line, &e, &error)
                                                      : ParseHashLine(line, &e, &error);
        name = e.name;
        ignored = ok && Ignored(name, line);
        if (ok && !ignored) {
          auto& list = rule->handling == Handling::kFileHash     ? set_->hashes
                       : rule->handling == Handling::kAllow      ? set_->allowed
                       : rule->handling == Handling::kImportHash ? set_->importHashes
                                                                 : set_->sectionHashes;
          list.push_back(std::move(e));
        }
        break;
      }
      case Handling::kBody:
      case Handling::kOldBody: {
        BodyEntry e;
        e.where = where;
        if (rule->handling == Handling::kOldBody) {
          const size_t eq = line.find('=');
          ok = eq != std::string_view::npos &&
               ParseBodyFields(line.substr(0, eq), "0", "*", line.substr(eq + 1), &e, &error, &unsupported);
          if (eq == std::string_view::npos) error = "a signature of this kind is name=hex";
        } else {
          ok = ParseBodyLine(line, &e, &error, &unsupported);
        }
        if (ok) refusal = MatcherRefusal(e, false);
        name = e.name;
        ignored = ok && Ignored(name, line);
        if (ok && !ignored && refusal.empty()) set_->bodies.push_back(std::move(e));
        break;
      }
      case Handling::kLogical: {
        LogicalEntry e;
        ok = ParseLogicalLine(line, &e, &error, &unsupported);
        e.where = where;
        for (BodyEntry& sub : e.subsignatures) sub.where = where;
        for (size_t k = 0; ok && refusal.empty() && k < e.subsignatures.size(); ++k) {
          refusal = MatcherRefusal(e.subsignatures[k], true);
        }
        name = e.name;
        ignored = ok && Ignored(name, line);
        if (ok && !ignored && refusal.empty()) set_->logicals.push_back(std::move(e));
        break;
      }
      default: return;
    }
    if (!refusal.empty()) {
      report_->uncompilable.push_back(file.name + ":" + std::to_string(number) + ": " + refusal);
      ++tally.skipped[std::string(kUncompilable)];
      return;
    }
    if (!ok && !unsupported.empty()) {
      ++tally.skipped[unsupported];
    } else if (!ok) {
      report_->unreadable.push_back(file.name + ":" + std::to_string(number) + ": " + error);
      ++tally.skipped[std::string(kUnreadable)];
    } else if (ignored) {
      ++tally.skipped[std::string(kOnIgnoreList)];
    } else {
      ++tally.compiled;
    }
  });
}

void CountRefusedPattern(std::string_view file, ClamavReport* report) {
  KindTally& tally = report->kinds[Extension(file)];
  if (tally.compiled > 0) --tally.compiled;
  ++tally.skipped[std::string(kUncompilable)];
}

void ReadClamavDatabase(std::string_view name, std::span<const uint8_t> bytes, SourceSet* set, ClamavReport* report,
                        uint64_t max_unpacked) {
  ClamavReader reader(set, report, max_unpacked);
  reader.Add(name, bytes);
  reader.Finish();
}

}  // namespace qze::compiler
