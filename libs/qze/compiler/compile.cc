#include "compile.h"

#include <string_view>

#include "definition_writer.h"
#include "metadata.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"
#include "set_builder.h"
#include "signature_lines.h"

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

}  // namespace

std::vector<std::string> CompileDefinitions(const CompileOptions& options) {
  std::vector<std::string> errors;
  SourceSet set;
  for (const Source& source : options.sources) ReadSource(source, &set, &errors);
  if (!errors.empty()) return errors;
  BuiltSet built;
  if (!BuildDefinitionSet(set, &built, &errors)) return errors;
  const std::string failure =
      WriteDefinitionFiles(built, platform::DecodeName(options.output), options.split);
  if (!failure.empty()) errors.push_back(failure);
  return errors;
}

}  // namespace qze::compiler
