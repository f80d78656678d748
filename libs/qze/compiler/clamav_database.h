// Reads the published signature databases: the plain files by their
// extension (hash, section hash, body, logical, allow and ignore lists, and
// the kinds the engine cannot match, which are counted) and the containers
// that hold them (.cvd, .cld). What can be compiled goes into a SourceSet;
// what cannot is counted by kind and reason, never dropped silently; a line
// that cannot be read is reported with its place and left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/clamav_container.h"
#include "compiler/source_set.h"

namespace qze::compiler {

// The functionality level the engine declares: that of the 1.4 releases of
// the scanner whose published databases these are (the last documented, 1.4.4,
// is level 214), whose signature features the engine matches. A line whose
// level range leaves it out (the `:min[:max]` fields of hash and body lines,
// `Engine:a-b` of a logical signature) is counted "for another engine level"
// and never compiled.
inline constexpr uint64_t kEngineLevel = 214;

struct KindTally {
  uint64_t compiled = 0;
  std::map<std::string, uint64_t> skipped;  // by reason
};

struct ClamavReport {
  std::map<std::string, KindTally> kinds;  // by database kind: its extension
  std::vector<std::string> unreadable;     // "file:line: message"
  // "file:line: the matcher cannot compile this pattern: ...": read, but
  // refused by the matcher in every form
  std::vector<std::string> uncompilable;
  std::vector<std::string> refused;  // containers and files refused whole
  std::vector<std::string> notes;
  uint64_t otherFiles = 0;                 // files that hold no signatures
  std::optional<uint32_t> highestVersion;  // of the containers read
  std::optional<int64_t> newestBuild;      // in seconds since 1970
  Date newestDate{};                       // the day of newest_build, as written
};

// The lines the report prints, one a kind, "KIND: N compiled, M skipped
// (n reason, ...)".
std::vector<std::string> FormatTallies(const ClamavReport& report);

class ClamavReader {
 public:
  // `max_unpacked` bounds what each container may unpack to.
  ClamavReader(SourceSet* set, ClamavReport* report, uint64_t max_unpacked = kMaxContainerBytes)
      : set_(set), report_(report), maxUnpacked_(max_unpacked) {}

  // Takes a database file or container from its bytes; `name` names it in
  // messages and its extension gives its kind. A container is read as it
  // is, its signature unchecked (database_versions.h verifies). Nothing is read into the set
  // before Finish, so ignore lists apply whatever the order.
  void Add(std::string_view name, std::span<const uint8_t> bytes);
  // Takes the content of a container already read and verified (or brought
  // forward by cdiffs); `name` names it.
  void AddContainerContent(std::string_view name, const ContainerHeader& header,
                           std::vector<ContainerMember> members);
  // Reads the ignore lists, then every other file taken, in order.
  void Finish();

 private:
  struct Pending {
    std::string name;
    std::string content;
  };
  void AddContainer(std::string_view name, std::span<const uint8_t> bytes);
  void ReadIgnoreList(const Pending& file);
  void ReadSignatures(const Pending& file);
  // Whether an ignore list drops the signature `name` of `line`.
  bool Ignored(std::string_view name, std::string_view line) const;

  SourceSet* set_;
  ClamavReport* report_;
  uint64_t maxUnpacked_;
  std::vector<Pending> pending_;
  std::set<std::string, std::less<>> ignored_;                       // every entry of that name
  std::multimap<std::string, std::string, std::less<>> ignoredMd5_;  // name, MD5 of its line
};

// Counts a signature of `file` that was read but whose pattern the matcher
// refused in every form: skipped, no longer compiled.
void CountRefusedPattern(std::string_view file, ClamavReport* report);

// Reads one database file or container from a buffer: what a fuzz target
// calls. Bounded in memory by a few times the input and `max_unpacked`,
// whatever the bytes.
void ReadClamavDatabase(std::string_view name, std::span<const uint8_t> bytes, SourceSet* set, ClamavReport* report,
                        uint64_t max_unpacked = kMaxContainerBytes);

// Whether a file name has the extension of a database kind or container.
bool IsClamavDatabaseName(std::string_view name);

}  // namespace qze::compiler
