#include "checks/opc_parts.h"

#include <algorithm>
#include <optional>

namespace qze {
namespace {

constexpr std::string_view kVbaProjectType = "application/vnd.ms-office.vbaproject";
constexpr std::string_view kVbaProjectName = "vbaproject.bin";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One element of an XML text: [begin, end) covers it whole, its closing tag
// included; `start_tag` is the text of its start tag.
struct Element {
  size_t begin;
  size_t end;
  std::string_view startTag;
};

// The end of the tag that opens at `at` (just after its '>'), quoted
// attribute values passed over; npos when it does not end.
size_t TagEnd(std::string_view xml, size_t at) {
  char quote = 0;
  for (size_t i = at; i < xml.size(); ++i) {
    if (quote) {
      if (xml[i] == quote) quote = 0;
    } else if (xml[i] == '"' || xml[i] == '\'') {
      quote = xml[i];
    } else if (xml[i] == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Walks the elements `name` of an XML text in order, each search from where
// the caller's last element ended. Linear in the text: the closing tag that
// an element's search finds is kept for the elements before it, so unclosed
// elements do not search the rest of the text each (a hostile part of a few
// MiB of them took hours).
class ElementWalk {
 public:
  ElementWalk(std::string_view xml, std::string_view name)
      : xml_(xml), open_("<" + std::string(name)), closeTag_("</" + std::string(name)) {}

  std::optional<Element> Next(size_t from) {
    for (size_t at = xml_.find(open_, from); at != std::string_view::npos; at = xml_.find(open_, at + 1)) {
      const size_t after = at + open_.size();
      if (after >= xml_.size() || !(xml_[after] == ' ' || xml_[after] == '\t' || xml_[after] == '\r' ||
                                    xml_[after] == '\n' || xml_[after] == '/' || xml_[after] == '>')) {
        continue;
      }
      const size_t tag_end = TagEnd(xml_, after);
      if (tag_end == std::string_view::npos) return std::nullopt;
      Element e{at, tag_end, xml_.substr(at, tag_end - at)};
      if (xml_[tag_end - 2] != '/') {
        const size_t close_end = CloseEndFrom(tag_end);
        if (close_end != std::string_view::npos) e.end = close_end;
      }
      return e;
    }
    return std::nullopt;
  }

 private:
  // The end of the first closing tag at or after `from`; npos when there is
  // none or it does not end.
  size_t CloseEndFrom(size_t from) {
    if (searchedFrom_ == std::string_view::npos || from < searchedFrom_ ||
        (close_ != std::string_view::npos && from > close_)) {
      searchedFrom_ = from;
      close_ = xml_.find(closeTag_, from);
      closeEnd_ = close_ == std::string_view::npos ? close_ : TagEnd(xml_, close_);
    }
    return closeEnd_;
  }

  std::string_view xml_;
  std::string open_;
  std::string closeTag_;
  // The first closing tag at or after searchedFrom_, and its end.
  size_t searchedFrom_ = std::string_view::npos;
  size_t close_ = std::string_view::npos;
  size_t closeEnd_ = std::string_view::npos;
};

std::string DecodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto it = std::find_if(std::begin(kEntities), std::end(kEntities),
                                 [&](const auto& e) { return text.substr(i).starts_with(e.first); });
    if (it != std::end(kEntities)) {
      out.push_back(it->second);
      i += it->first.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// The value of attribute `name` in a start tag; empty when it has none.
std::string Attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !(tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\r' || tag[at - 1] == '\n')) {
      continue;
    }
    size_t i = tag.find_first_not_of(" \t\r\n", at + name.size());
    if (i == std::string_view::npos || tag[i] != '=') continue;
    i = tag.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string_view::npos || (tag[i] != '"' && tag[i] != '\'')) continue;
    const size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return "";
    return DecodeEntities(tag.substr(i + 1, close - i - 1));
  }
  return "";
}

// Calls keep(start tag) for every element `name`; drops those it refuses.
template <typename Keep>
std::string Filter(std::string_view xml, std::string_view name, Keep keep) {
  std::string out;
  size_t copied = 0;
  ElementWalk walk(xml, name);
  for (auto e = walk.Next(0); e; e = walk.Next(e->end)) {
    if (keep(e->startTag)) continue;
    out.append(xml.substr(copied, e->begin - copied));
    copied = e->end;
  }
  out.append(xml.substr(copied));
  return out;
}

// Resolves a relationship target against the folder of the part whose
// relationships part is `rels_key` ("word/" for "word/_rels/document.xml.rels").
std::string ResolveTarget(std::string_view target, std::string_view rels_key) {
  std::string path;
  if (target.starts_with('/')) {
    target.remove_prefix(1);
  } else {
    const size_t rels = rels_key.rfind("_rels/");
    path = std::string(rels_key.substr(0, rels == std::string_view::npos ? 0 : rels));
  }
  std::vector<std::string> segments;
  for (size_t i = 0; i <= path.size();) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > i) segments.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  for (size_t i = 0; i <= target.size();) {
    const size_t slash = target.find('/', i);
    const size_t end = slash == std::string_view::npos ? target.size() : slash;
    const std::string_view segment = target.substr(i, end - i);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.emplace_back(segment);
    }
    i = end + 1;
  }
  std::string key;
  for (const auto& s : segments) key += (key.empty() ? "" : "/") + s;
  return Lower(key);
}

std::string LastComponent(std::string_view key) {
  const size_t slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

}  // namespace

std::string PartKey(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  return Lower(name);
}

std::vector<std::string> VbaProjectParts(std::span<const std::string> members, std::string_view content_types) {
  std::map<std::string, std::string> overrides, defaults;
  ElementWalk override_walk(content_types, "Override");
  for (auto e = override_walk.Next(0); e; e = override_walk.Next(e->end)) {
    overrides[PartKey(Attribute(e->startTag, "PartName"))] = Lower(Attribute(e->startTag, "ContentType"));
  }
  ElementWalk default_walk(content_types, "Default");
  for (auto e = default_walk.Next(0); e; e = default_walk.Next(e->end)) {
    defaults[Lower(Attribute(e->startTag, "Extension"))] = Lower(Attribute(e->startTag, "ContentType"));
  }
  std::vector<std::string> parts;
  for (const std::string& key : members) {
    std::string type;
    if (const auto o = overrides.find(key); o != overrides.end()) {
      type = o->second;
    } else if (const size_t dot = key.rfind('.'); dot != std::string::npos) {
      if (const auto d = defaults.find(key.substr(dot + 1)); d != defaults.end()) type = d->second;
    }
    if (type == kVbaProjectType || (type.empty() && LastComponent(key) == kVbaProjectName)) parts.push_back(key);
  }
  return parts;
}

std::string RelationshipsKeyOf(std::string_view key) {
  const size_t slash = key.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : key.substr(0, slash + 1);
  return std::string(folder) + "_rels/" + LastComponent(key) + ".rels";
}

std::vector<std::string> RelationshipTargets(std::string_view rels, std::string_view rels_key) {
  std::vector<std::string> targets;
  ElementWalk walk(rels, "Relationship");
  for (auto e = walk.Next(0); e; e = walk.Next(e->end)) {
    if (Lower(Attribute(e->startTag, "TargetMode")) == "external") continue;
    targets.push_back(ResolveTarget(Attribute(e->startTag, "Target"), rels_key));
  }
  return targets;
}

std::set<std::string> PartsToRemove(std::span<const std::string> projects, std::span<const std::string> members,
                                    const std::map<std::string, std::string>& rels) {
  const std::set<std::string> present(members.begin(), members.end());
  std::set<std::string> removed(projects.begin(), projects.end());
  for (const std::string& project : projects) {
    const std::string rels_key = RelationshipsKeyOf(project);
    const auto it = rels.find(rels_key);
    if (it == rels.end()) continue;
    removed.insert(rels_key);
    for (const std::string& target : RelationshipTargets(it->second, rels_key)) {
      if (present.count(target)) removed.insert(target);
    }
  }
  return removed;
}

std::string WithoutContentTypes(std::string_view content_types, const std::set<std::string>& removed) {
  const std::string kept = Filter(content_types, "Override", [&](std::string_view tag) {
    return !removed.count(PartKey(Attribute(tag, "PartName")));
  });
  return Filter(kept, "Default",
                [](std::string_view tag) { return Lower(Attribute(tag, "ContentType")) != kVbaProjectType; });
}

std::string WithoutRelationships(std::string_view rels, std::string_view rels_key,
                                 const std::set<std::string>& removed) {
  return Filter(rels, "Relationship", [&](std::string_view tag) {
    return Lower(Attribute(tag, "TargetMode")) == "external" ||
           !removed.count(ResolveTarget(Attribute(tag, "Target"), rels_key));
  });
}

}  // namespace qze
