// The parts of an Office Open XML package that make up its VBA project, and
// the edits of the package's XML parts that take the project out. Pure text
// work on part names and the content of the XML parts.
//
// Parts are named by keys: the member name in lower case without a leading
// '/' ("word/vbaproject.bin"), since part names are compared without regard
// to case.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qze {

inline constexpr std::string_view kContentTypesKey = "[content_types].xml";

std::string PartKey(std::string_view name);

// The keys of the VBA project parts among `members` (keys): the parts that
// the content types part declares of the VBA project type (an Override, or
// a Default for their extension), and parts named vbaProject.bin that it
// gives no type at all.
std::vector<std::string> VbaProjectParts(std::span<const std::string> members, std::string_view content_types);

// The key of the relationships part of part `key`
// ("word/_rels/vbaproject.bin.rels" for "word/vbaproject.bin").
std::string RelationshipsKeyOf(std::string_view key);

// The keys of the internal targets of the relationships in `rels`, the
// content of relationships part `rels_key`.
std::vector<std::string> RelationshipTargets(std::string_view rels, std::string_view rels_key);

// The parts that go with the VBA project parts `projects`: the projects,
// their relationships parts and the parts those point at, as far as they
// are among `members`. `rels` holds the content of relationships parts by key.
std::set<std::string> PartsToRemove(std::span<const std::string> projects, std::span<const std::string> members,
                                    const std::map<std::string, std::string>& rels);

// `content_types` without the Overrides of `removed` parts and without the
// Defaults of the VBA project type.
std::string WithoutContentTypes(std::string_view content_types, const std::set<std::string>& removed);

// `rels` (relationships part `rels_key`) without the relationships whose
// target is one of the `removed` parts.
std::string WithoutRelationships(std::string_view rels, std::string_view rels_key,
                                 const std::set<std::string>& removed);

}  // namespace qze
