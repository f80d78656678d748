// What the definition compiler reads from its sources, before it becomes a
// definition set: hash and body signatures under their detection names, and
// the metadata that the signature lines cannot say.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "definition_format.h"

namespace qze::compiler {

// Where a source line stands, for messages in the form "file:line: message".
struct SourceLocation {
  std::string file;
  size_t line = 0;
};

// The part of a pattern before its first unbounded gap: every match of the
// pattern begins with a match of it.
struct PatternPrefix {
  std::string expression;
  uint64_t max_length = 0;
  size_t fixed_bytes = 0;
};

// A body pattern as the matcher compiles it.
struct BodyPattern {
  std::string expression;             // regular expression over bytes
  uint64_t min_length = 0;            // bytes of the shortest match
  std::optional<uint64_t> max_length;  // of the longest; none when unbounded
  size_t fixed_bytes = 0;             // bytes given exactly
  std::optional<PatternPrefix> prefix;  // for a pattern with an unbounded gap
  bool fixed_length() const { return max_length && *max_length == min_length; }
};

struct HashEntry {
  std::string name;
  vdf::HashSignature signature;  // detection is set when the set is built
  SourceLocation where;
};

struct BodyEntry {
  std::string name;
  vdf::Target target = vdf::Target::kAny;
  vdf::OffsetKind offset_kind = vdf::OffsetKind::kAnywhere;
  uint64_t offset = 0;
  uint64_t range = 0;
  BodyPattern pattern;
  SourceLocation where;
};

struct DetectionMeta {
  uint8_t type = 0;  // kDetectionPattern unless the metadata says code
  bool suspicious = false;
  bool remnant = false;
  bool known_boot = false;  // boot signatures of known boot loader code
  std::optional<vdf::RepairRecipe> recipe;
  SourceLocation where;  // of the line that named it first
};

struct Date {
  uint16_t year;
  uint8_t month;
  uint8_t day;
};

struct Metadata {
  std::optional<uint32_t> vdf_version;  // the four bytes as the header holds them
  std::optional<Date> date;
  std::optional<uint32_t> fup;
  std::vector<std::string> extensions;
  std::map<std::string, DetectionMeta> detections;
};

struct SourceSet {
  std::vector<HashEntry> hashes;
  std::vector<BodyEntry> bodies;
  Metadata metadata;
};

}  // namespace qze::compiler
