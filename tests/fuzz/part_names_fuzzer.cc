// The text work on a package's part names and XML parts that the macro
// removal does: which parts are the VBA project, what goes with them, and
// the content types and relationships parts without them. The input is the
// member names (one a line), a NUL, the content types part, a NUL, then
// relationships parts, each the part's name, a line feed and its content,
// separated by NULs.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checks/opc_parts.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t end = text.find(at);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> pieces = Split(qz::fuzz::AsText({data, size}), '\0');
  std::vector<std::string> members;
  for (std::string_view name : Split(pieces[0], '\n')) members.push_back(qze::PartKey(name));
  const std::string_view content_types = pieces.size() > 1 ? pieces[1] : std::string_view();
  std::map<std::string, std::string> rels;
  for (size_t i = 2; i < pieces.size(); ++i) {
    const size_t end = pieces[i].find('\n');
    if (end == std::string_view::npos) continue;
    const std::string key = qze::PartKey(pieces[i].substr(0, end));
    rels[key] = std::string(pieces[i].substr(end + 1));
    qze::RelationshipTargets(rels[key], key);
  }

  const std::vector<std::string> projects = qze::VbaProjectParts(members, content_types);
  for (const std::string& project : projects) qze::RelationshipsKeyOf(project);
  const std::set<std::string> removed = qze::PartsToRemove(projects, members, rels);
  for (const std::string& project : projects) QZ_FUZZ_EXPECT(removed.count(project) == 1);
  const std::string types = qze::WithoutContentTypes(content_types, removed);
  QZ_FUZZ_EXPECT(types.size() <= content_types.size());
  for (const auto& [key, text] : rels) {
    QZ_FUZZ_EXPECT(qze::WithoutRelationships(text, key, removed).size() <= text.size());
  }
  return 0;
}
