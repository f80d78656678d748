/*
 * Reads a ClamAV cdiff and applies its script to the members of a signature database. ReadCdiff
 * splits the file into version, unpacked script and signature text. ApplyCdiff checks that the
 * version is the next one, has RunCdiffScript edit a copy of the members, and then brings the
 * header in line with the result. Functions that return a string report an error with it, and an
 * empty one means success. The caller's members and header are replaced only after every step has
 * succeeded.
 */
#include "compiler/cdiff.h"

#include <archive.h>

#include <charconv>
#include <map>
#include <memory>
#include <optional>

namespace qze::compiler {
namespace {

constexpr std::string_view kMagic = "ClamAV-Diff:";
// The magic, version and length with their colons must fit in this many bytes, as the search for
// the colons goes no further.
constexpr size_t kMaxHeaderBytes = 64;
constexpr size_t kMaxNameBytes = 255;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Accepts text only if the number takes up all of it, so "12x", an empty text and a value too
// large for T fail. *value counts only when the result is true, since "12x" still stores 12.
template <typename T>
bool Number(std::string_view text, T* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

std::string Gunzip(std::span<const uint8_t> gz, std::string* out) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return "out of memory";
  archive_read_support_filter_gzip(a.get());
  // The raw format presents the unpacked stream as a single member. It also takes data that is not
  // compressed, which is why the filter code is tested below.
  archive_read_support_format_raw(a.get());
  archive_entry* entry = nullptr;
  if (archive_read_open_memory(a.get(), gz.data(), gz.size()) != ARCHIVE_OK ||
      archive_read_next_header(a.get(), &entry) != ARCHIVE_OK ||
      archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return "the cdiff's script is not gzip-compressed";
  }
  char buffer[65536];
  for (;;) {
    const la_ssize_t got = archive_read_data(a.get(), buffer, sizeof buffer);
    if (got < 0) return std::string("the cdiff's script is damaged: ") + archive_error_string(a.get());
    if (got == 0) return "";
    // Tested before the append, so a small input that unpacks to a huge one stops at the limit and
    // not when memory runs out.
    if (out->size() + static_cast<size_t>(got) > kMaxScriptBytes) {
      return "the cdiff's script is larger than " + std::to_string(kMaxScriptBytes) + " bytes";
    }
    out->append(buffer, static_cast<size_t>(got));
  }
}

// A member name a script may use: a plain file name, never a path.
bool IsMemberName(std::string_view name) {
  // "." and ".." are made of permitted characters, so the loop below would let them through. A
  // slash is not in its set.
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '+';
    if (!plain) return false;
  }
  return true;
}

// The first word of `rest` and what follows the blank after it.
std::string_view Word(std::string_view* rest) {
  // Without a blank the whole rest is the word and *rest becomes empty. Two blanks in a row give
  // an empty word.
  const size_t blank = rest->find(' ');
  const std::string_view word = rest->substr(0, blank);
  *rest = blank == std::string_view::npos ? std::string_view() : rest->substr(blank + 1);
  return word;
}

// A member's lines, each with its line end (the last may have none).
std::vector<std::string_view> Lines(std::string_view content) {
  // The lines are views into `content`, which must outlive them. "a\nbc" gives "a\n" and "bc";
  // empty content gives no lines.
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    const size_t length = end == std::string_view::npos ? content.size() : end + 1;
    lines.push_back(content.substr(0, length));
    content.remove_prefix(length);
  }
  return lines;
}

// Compares only the start of the line, without its line end: "ab" matches "abc\r\n", and an empty
// text matches any line.
bool Begins(std::string_view line, std::string_view text) {
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  return line.starts_with(text);
}

// Holds the members while a script runs, with at most one of them open. Changes to the open member
// are gathered and take effect at CLOSE. A command that fails may already have changed members_,
// so the run must be dropped after an error.
class ScriptRun {
 public:
  ScriptRun(std::vector<ContainerMember> members, uint64_t max_unpacked)
      : members_(std::move(members)), maxUnpacked_(max_unpacked) {}

  std::string Line(std::string_view line) {
    std::string_view rest = line;
    const std::string_view command = Word(&rest);
    if (command == "OPEN") return Open(rest);
    if (command == "CLOSE") return rest.empty() ? Close() : "CLOSE takes nothing";
    if (command == "ADD") return Add(rest);
    if (command == "DEL") return Edit(rest, false);
    if (command == "XCHG") return Edit(rest, true);
    if (command == "MOVE") return Move(rest);
    if (command == "UNLINK") return Unlink(rest);
    return "unknown command \"" + std::string(command.substr(0, 20)) + "\"";
  }

  // Edits not yet closed would be lost, so a member still open at the end is an error.
  std::string Finish() { return open_ ? "the script ends with " + members_[*open_].name + " open" : ""; }
  // Moves the members out, so it must be the last call on a run.
  std::vector<ContainerMember> Members() && { return std::move(members_); }

 private:
  std::optional<size_t> Find(std::string_view name) const {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].name == name) return i;
    }
    return std::nullopt;
  }

  // Gives the index of the member, adding an empty one if there is none by that name. An index
  // stays valid when push_back moves the vector's storage, where a pointer would not.
  std::string Create(std::string_view name, size_t* index) {
    if (auto found = Find(name)) {
      *index = *found;
      return "";
    }
    if (members_.size() == kMaxContainerMembers) return "the database holds too many files";
    members_.push_back({std::string(name), ""});
    *index = members_.size() - 1;
    return "";
  }

  std::string Open(std::string_view name) {
    if (open_) return "OPEN while " + members_[*open_].name + " is open";
    if (!IsMemberName(name)) return "OPEN names no plain file";
    size_t index = 0;
    if (std::string why = Create(name, &index); !why.empty()) return why;
    open_ = index;
    // A copy, because lines_ must keep its text when CLOSE replaces the member's content. It has
    // to be set before lines_ is made from it.
    original_ = members_[index].content;
    lines_ = Lines(original_);
    edits_.clear();
    added_.clear();
    // Contents do not change before CLOSE, so ADD can use this sum and need not go over all
    // members for each line.
    totalAtOpen_ = Total();
    return "";
  }

  std::string Add(std::string_view text) {
    if (!open_) return "ADD with no file open";
    // The 1 is for the line end. With a limit of 100, 90 bytes at OPEN and 5 added, a text of 4
    // just fits and one of 5 is refused. Lines deleted since OPEN are not subtracted.
    if (totalAtOpen_ + added_.size() + text.size() + 1 > maxUnpacked_) return TooLarge();
    added_.append(text).push_back('\n');
    return "";
  }

  // DEL n text, XCHG n old new.
  std::string Edit(std::string_view rest, bool exchange) {
    const char* command = exchange ? "XCHG" : "DEL";
    if (!open_) return std::string(command) + " with no file open";
    size_t number = 0;
    if (!Number(Word(&rest), &number) || number == 0 || number > lines_.size()) {
      return std::string(command) + " names no line of " + members_[*open_].name;
    }
    // XCHG's old text is a single word, since the blank after it begins the new text; DEL's old
    // text runs to the end and may hold blanks.
    const std::string_view old = exchange ? Word(&rest) : rest;
    if (!Begins(lines_[number - 1], old)) {
      return std::string(command) + " line " + std::to_string(number) + " of " + members_[*open_].name +
             " does not begin as the script says";
    }
    if (edits_.count(number)) return "line " + std::to_string(number) + " is changed twice";
    // An empty optional marks a deletion. It differs from an XCHG with no new text, which leaves a
    // line holding just "\n".
    edits_[number] = exchange ? std::optional<std::string>(std::string(rest) + "\n") : std::nullopt;
    return "";
  }

  std::string Close() {
    if (!open_) return "CLOSE with no file open";
    std::string content;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const auto edit = edits_.find(i + 1);
      if (edit == edits_.end()) {
        content += lines_[i];
      } else if (edit->second) {
        content += *edit->second;
      }
    }
    content += added_;
    members_[*open_].content = std::move(content);
    open_.reset();
    // ADD does not count the growth that XCHG brings, so the full sum is taken again here.
    return Total() > maxUnpacked_ ? TooLarge() : "";
  }

  // MOVE src dst a atext b btext
  std::string Move(std::string_view rest) {
    // Moving lines of the open member would leave original_ and the line numbers out of step with
    // its content.
    if (open_) return "MOVE while " + members_[*open_].name + " is open";
    // The words must be taken in the order of the command, as each call to Word shortens `rest`.
    const std::string_view src = Word(&rest), dst = Word(&rest);
    size_t first = 0, last = 0;
    const bool numbers = Number(Word(&rest), &first);
    const std::string_view first_text = Word(&rest);
    const bool numbers2 = Number(Word(&rest), &last);
    const std::string_view last_text = rest;
    if (!IsMemberName(src) || !IsMemberName(dst) || src == dst || !numbers || !numbers2) {
      return "MOVE takes two files and two lines";
    }
    const auto from = Find(src);
    if (!from) return "MOVE from " + std::string(src) + ", which does not exist";
    // A copy, because `lines` views it while Create may move the members in memory.
    const std::string source = members_[*from].content;
    const std::vector<std::string_view> lines = Lines(source);
    // Tests the range before using it as an index. Only the first and last lines are compared with
    // the script, not those between them.
    if (first == 0 || first > last || last > lines.size() || !Begins(lines[first - 1], first_text) ||
        !Begins(lines[last - 1], last_text)) {
      return "MOVE names lines of " + std::string(src) + " that are not there";
    }
    size_t to = 0;
    if (std::string why = Create(dst, &to); !why.empty()) return why;
    std::string kept;
    for (size_t i = 0; i < lines.size(); ++i) {
      (i + 1 >= first && i + 1 <= last ? members_[to].content : kept) += lines[i];
    }
    members_[*from].content = std::move(kept);
    return "";
  }

  std::string Unlink(std::string_view name) {
    // Erasing shifts the members behind it, so open_ could come to point at another one.
    if (open_) return "UNLINK while " + members_[*open_].name + " is open";
    const auto found = Find(name);
    if (!IsMemberName(name) || !found) return "UNLINK names no file of the database";
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(*found));
    return "";
  }

  uint64_t Total() const {
    uint64_t total = 0;
    for (const ContainerMember& m : members_) total += m.content.size();
    return total;
  }
  std::string TooLarge() const { return "the database grows beyond " + std::to_string(maxUnpacked_) + " bytes"; }

  std::vector<ContainerMember> members_;
  uint64_t maxUnpacked_;
  std::optional<size_t> open_;
  std::string original_;  // the open member as it was, which lines_ view
  std::vector<std::string_view> lines_;
  std::map<size_t, std::optional<std::string>> edits_;  // by line: the new line, or none when deleted
  std::string added_;
  uint64_t totalAtOpen_ = 0;
};

}  // namespace

std::string ReadCdiff(std::span<const uint8_t> bytes, Cdiff* cdiff) {
  *cdiff = Cdiff{};
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kMaxHeaderBytes));
  if (!text.starts_with(kMagic)) return "not a cdiff (no ClamAV-Diff header)";
  std::string_view rest = text.substr(kMagic.size());
  // For "ClamAV-Diff:27000:1234:", colon1 is 5 and colon2 is 10 within `rest`, and the script
  // starts at 12 + 10 + 1 = 23.
  const size_t colon1 = rest.find(':');
  const size_t colon2 = colon1 == std::string_view::npos ? colon1 : rest.find(':', colon1 + 1);
  size_t length = 0;
  if (colon2 == std::string_view::npos || !Number(rest.substr(0, colon1), &cdiff->version) ||
      !Number(rest.substr(colon1 + 1, colon2 - colon1 - 1), &length)) {
    return "the cdiff header has no version and length";
  }
  // The signature follows the last colon: its digits hold none.
  const size_t start = kMagic.size() + colon2 + 1;
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Searched from the end, since the gzip data may itself contain colon bytes. If the last colon
  // is the header's own, it lies before `start`.
  const size_t last = all.find_last_of(':');
  if (last < start) return "the cdiff has no signature";
  cdiff->dsig = std::string(all.substr(last + 1));
  // Refuses an oversized script by its declared length before any unpacking; Gunzip applies the
  // same limit to the real size.
  if (length > kMaxScriptBytes)
    return "the cdiff's script is larger than " + std::to_string(kMaxScriptBytes) + " bytes";
  if (std::string why = Gunzip(bytes.subspan(start, last - start), &cdiff->script); !why.empty()) return why;
  if (cdiff->script.size() != length) return "the cdiff's script is not as long as its header says (damaged)";
  return "";
}

std::string RunCdiffScript(std::string_view script, std::vector<ContainerMember>* members, uint64_t max_unpacked) {
  // Works on a copy, so *members is unchanged if any command fails.
  ScriptRun run(*members, max_unpacked);
  size_t number = 0;
  while (!script.empty()) {
    const size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    // Empty lines count too, so that the numbers in error messages match the script.
    if (++number > kMaxScriptLines) return "the script has more than " + std::to_string(kMaxScriptLines) + " lines";
    // Otherwise "CLOSE\r" would be an unknown command.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (std::string why = run.Line(line); !why.empty()) return "line " + std::to_string(number) + ": " + why;
  }
  if (std::string why = run.Finish(); !why.empty()) return why;
  *members = std::move(run).Members();
  return "";
}

std::string ApplyCdiff(const Cdiff& cdiff, ContainerHeader* header, std::vector<ContainerMember>* members,
                       uint64_t max_unpacked) {
  // Version 41 takes only the cdiff for 42, so none can be skipped or applied twice. Adding in 64
  // bits keeps a narrower version field from wrapping to 0.
  if (static_cast<uint64_t>(header->version) + 1 != cdiff.version) {
    return "the cdiff makes version " + std::to_string(cdiff.version) + ", not the one after version " +
           std::to_string(header->version);
  }
  // The checks of the .info member below can still fail after the script has run, so *members must
  // not be touched yet.
  std::vector<ContainerMember> patched = *members;
  if (std::string why = RunCdiffScript(cdiff.script, &patched, max_unpacked); !why.empty()) return why;
  ContainerHeader next = *header;
  next.version = cdiff.version;
  // The old checksum and signature belong to the members before the patch and must not be carried
  // over.
  next.md5 = next.dsig = "X";
  for (const ContainerMember& m : patched) {
    if (!m.name.ends_with(".info")) continue;
    // find gives npos when there is no line end, and min then takes the whole content.
    const std::string_view first(m.content.data(), std::min(m.content.find('\n'), m.content.size()));
    if (std::string why = ParseContainerHeaderLine(first, &next); !why.empty()) return m.name + ": " + why;
    if (next.version != cdiff.version) {
      return m.name + " names version " + std::to_string(next.version) + ", the cdiff " +
             std::to_string(cdiff.version);
    }
    // Only the first .info member is read. Without one, the header keeps its other fields and
    // takes the cdiff's version.
    break;
  }
  *header = next;
  *members = std::move(patched);
  return "";
}

}  // namespace qze::compiler
