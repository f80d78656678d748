// What the definition compiler reads from its sources, before it becomes a
// definition set: hash and body signatures under their detection names, and
// the metadata that the signature lines cannot say.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "format/definition_format.h"
#include "format/pcre_subsignatures.h"

namespace qze::compiler {

// Where a source line stands, for messages in the form "file:line: message".
struct SourceLocation {
  std::string file;
  size_t line = 0;
  bool published = false;  // a line of the published databases, not one of ours
};

// "file:line: message".
inline std::string MessageAt(const SourceLocation& where, const std::string& message) {
  return where.file + ":" + std::to_string(where.line) + ": " + message;
}

// The part of a pattern before its first unbounded gap: every match of the
// pattern begins with a match of it.
struct PatternPrefix {
  std::string expression;
  uint64_t maxLength = 0;
  size_t fixedBytes = 0;
};

// One element of a body pattern as written, before any case folding: a
// byte of a set (an exact byte is a set of one), a gap, a word boundary or
// its opposite (both sides of one kind), or alternatives, each a sequence of
// byte sets.
struct PatternElement {
  enum class Kind : uint8_t { kByte, kGap, kBoundary, kNotBoundary, kAlternatives };
  Kind kind = Kind::kByte;
  std::bitset<256> bytes;       // kByte: the values it matches
  uint64_t min = 0;             // kGap: bytes at least
  std::optional<uint64_t> max;  // kGap: bytes at most; none when unbounded
  std::vector<std::vector<std::bitset<256>>> alternatives;
  bool exact() const { return kind == Kind::kByte && bytes.count() == 1; }
};

// A body pattern as the matcher compiles it.
struct BodyPattern {
  std::string expression;                // regular expression over bytes
  std::vector<PatternElement> elements;  // the same pattern, element by element
  uint64_t minLength = 0;                // bytes of the shortest match
  std::optional<uint64_t> maxLength;     // of the longest; none when unbounded
  size_t fixedBytes = 0;                 // bytes given exactly
  std::optional<PatternPrefix> prefix;   // for a pattern with an unbounded gap
  bool caseless = false;                 // letters match in either case
  bool fixed_length() const { return maxLength && *maxLength == minLength; }
};

struct HashEntry {
  std::string name;
  vdf::HashSignature signature;  // detection is set when the set is built
  SourceLocation where;
};

struct BodyEntry {
  std::string name;
  uint32_t number = 0;  // a subsignature's number in its logical signature
  vdf::Target target = vdf::Target::kAny;
  vdf::OffsetKind offsetKind = vdf::OffsetKind::kAnywhere;
  uint8_t section = 0;  // of kSectionStart and kSectionWhole
  uint64_t offset = 0;  // two's complement for an entry point offset before it
  uint64_t range = 0;
  BodyPattern pattern;
  SourceLocation where;
};

// A PCRE subsignature as the definition format holds it (the logical
// signature's index set when the set is built).
struct PcreEntry {
  uint32_t number = 0;
  uint8_t flags = 0;
  vdf::PcreOffset offsetKind = vdf::PcreOffset::kAnywhere;
  uint32_t options = 0;
  uint64_t offset = 0, range = 0;
  std::vector<uint8_t> trigger;  // expression program over the other subsignatures
  std::string pattern;
};

// A logical signature: its conditions and expression program as the
// definition format holds them (detection and program place set when the
// set is built), and its subsignatures.
struct LogicalEntry {
  std::string name;
  vdf::LogicalSignature record;
  std::vector<uint8_t> program;
  // Their names are the logical signature's. A subsignature matched in two
  // forms (ASCII and wide) has two entries of the same number.
  std::vector<BodyEntry> subsignatures;
  size_t count = 0;  // of subsignature numbers
  std::vector<PcreEntry> pcres;
  // Container or Intermediates (its logical index set when the set is built).
  std::optional<vdf::ContainerCondition> container;
  SourceLocation where;
};

struct DetectionMeta {
  uint8_t type = 0;  // kDetectionPattern unless the metadata says code
  bool suspicious = false;
  bool remnant = false;
  bool knownBoot = false;  // boot signatures of known boot loader code
  std::optional<vdf::RepairRecipe> recipe;
  SourceLocation where;  // of the line that named it first
};

struct Date {
  uint16_t year;
  uint8_t month;
  uint8_t day;
};

struct Metadata {
  std::optional<uint32_t> vdfVersion;  // the four bytes as the header holds them
  std::optional<Date> date;
  std::optional<uint32_t> fup;
  std::vector<std::string> extensions;
  std::map<std::string, DetectionMeta> detections;
};

struct SourceSet {
  std::vector<HashEntry> hashes;
  std::vector<BodyEntry> bodies;
  std::vector<HashEntry> allowed;        // files never reported
  std::vector<HashEntry> sectionHashes;  // size is the PE section's raw size
  std::vector<HashEntry> importHashes;   // size is the length of the import table's text
  std::vector<LogicalEntry> logicals;
  Metadata metadata;
};

}  // namespace qze::compiler
