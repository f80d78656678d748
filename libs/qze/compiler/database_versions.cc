/*
 * Groups the given files by database name, then settles each group in two stages: one container is
 * picked and verified, and cdiffs are applied to its members in memory, one version at a time.
 * ChooseNewestVersions parses the files into a Database per name, Choose takes the container, and
 * BringForward alters the ChosenDatabase that Choose owns. Errors travel as strings, an empty one
 * meaning success. Candidate and Patch point into the caller's `files`, which must stay in place
 * until the call returns. A database reaches `chosen` only if nothing is refused from the reading
 * of its container onwards.
 */
#include "compiler/database_versions.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <openssl/sha.h>

#include "compiler/signature_lines.h"

namespace qze::compiler {
namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerExtension(const std::string& path) {
  // The dot is looked for in the base name alone, so the directory in "db.d/daily" does not pass
  // for an extension; "x/daily.CVD" gives "cvd".
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7f
  // can be, hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Digits are lowercase with the high half first (byte 0x3f gives "3f"). VerifyContentList compares
// the result as plain text, so the case matters.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
  return hex;
}

// The detached signature file, when there is one and a certificate to
// check it against: empty when it verifies, else why not. `checked` says
// whether it was looked at.
std::string CheckSignFile(const PublishedFile& file, const TrustSettings& trust, bool* checked) {
  *checked = file.hasSign && !trust.certificates.empty();
  if (!*checked) return "";
  const std::string why = VerifyDetachedSignature(Bytes(file.bytes), file.sign, trust.certificates);
  return why.empty() ? "" : "its signature file: " + why;
}

struct Candidate {
  const PublishedFile* file;
  ContainerHeader header;
};

struct Patch {
  const PublishedFile* file;
  Cdiff cdiff;
};

struct Database {
  std::vector<Candidate> containers;
  std::vector<Patch> cdiffs;
  std::vector<std::string> unreadable;  // "path: why", containers whose header cannot be read
};

void BringForward(Database& db, const TrustSettings& trust, uint64_t max_unpacked, ChosenDatabase* chosen,
                  VersionsResult* result) {
  // Ascending order lets a single pass follow the chain. From version 100 with cdiffs 99, 101 and
  // 103, 99 is passed over, 101 is applied, and 103 is passed over because nothing makes 102.
  std::sort(db.cdiffs.begin(), db.cdiffs.end(),
            [](const Patch& a, const Patch& b) { return a.cdiff.version < b.cdiff.version; });
  for (const Patch& p : db.cdiffs) {
    // Read anew in each round, since ApplyCdiff is handed the header to change.
    const uint32_t at = chosen->header.version;
    if (p.cdiff.version <= at) {
      result->notes.push_back(p.file->path + ": version " + std::to_string(p.cdiff.version) +
                              " passed over (the content is already version " + std::to_string(at) + ")");
      continue;
    }
    if (p.cdiff.version != at + 1) {
      result->notes.push_back(p.file->path + ": version " + std::to_string(p.cdiff.version) +
                              " passed over (no cdiff makes version " + std::to_string(at + 1) + ")");
      continue;
    }
    std::string how;
    bool by_list = false;
    std::vector<std::string> unlisted;
    std::string why = VerifyCdiff(*p.file, trust, &how, &by_list);
    if (why.empty()) why = ApplyCdiff(p.cdiff, &chosen->header, &chosen->members, max_unpacked);
    // The list describes the content after the patch, so it can be checked only once ApplyCdiff
    // has run. By then `chosen` is already altered, and a failure here cannot be undone in place.
    if (why.empty() && by_list) {
      why = VerifyContentList(trust, &chosen->members, &unlisted);
      if (!why.empty()) why = "what it makes does not verify: " + why;
    }
    if (!why.empty()) {
      result->refused.push_back(p.file->path + ": " + why);
      // The first failure ends the chain and leaves `chosen` as it stands, perhaps half changed.
      // The entry just added to `refused` is what makes Choose drop it.
      return;
    }
    for (const std::string& name : unlisted) how += ", " + name + " left out (not in the content list)";
    result->notes.push_back(p.file->path + ": applied, version " + std::to_string(p.cdiff.version) + ", " + how);
  }
}

void Choose(Database& db, const TrustSettings& trust, uint64_t max_unpacked, VersionsResult* result) {
  // A damaged container beside readable ones (a store's, say) is passed
  // over, so that it does not stop every compile until it is removed.
  for (const std::string& line : db.unreadable) {
    if (db.containers.empty()) {
      result->refused.push_back(line);
    } else {
      result->notes.push_back(line + " (passed over)");
    }
  }
  if (db.containers.empty()) {
    for (const Patch& p : db.cdiffs) result->refused.push_back(p.file->path + ": no container for it to patch");
    return;
  }
  // The highest version; of two alike, the one that is signed.
  std::sort(db.containers.begin(), db.containers.end(), [](const Candidate& a, const Candidate& b) {
    if (a.header.version != b.header.version) return a.header.version > b.header.version;
    return !a.header.Unsigned() && b.header.Unsigned();
  });
  // This reference and the file pointers stay good because `containers` is neither sorted nor
  // resized again below.
  const Candidate& best = db.containers.front();
  for (size_t i = 1; i < db.containers.size(); ++i) {
    result->notes.push_back(db.containers[i].file->path + ": version " +
                            std::to_string(db.containers[i].header.version) + " passed over for " +
                            best.file->path + " (version " + std::to_string(best.header.version) + ")");
  }
  ChosenDatabase chosen;
  chosen.name = best.file->path;
  std::string how;
  // Only the best container is unpacked. If it cannot be read or verified the whole database is
  // refused; there is no falling back to an older one, whose content would be out of date without
  // notice.
  std::string why = ReadContainer(Bytes(best.file->bytes), &chosen.header, &chosen.members, max_unpacked);
  if (why.empty()) why = VerifyContainer(*best.file, chosen.header, trust, &how);
  if (!why.empty()) {
    result->refused.push_back(best.file->path + ": " + why);
    return;
  }
  result->notes.push_back(best.file->path + ": version " + std::to_string(chosen.header.version) + " built " +
                          chosen.header.buildTime + ", " + how);
  // BringForward returns nothing, so growth of `refused` past this count is the sign of failure.
  // Counting from here keeps refusals of other databases, or of a cdiff that could not be parsed,
  // from dropping this one.
  const size_t refused = result->refused.size();
  BringForward(db, trust, max_unpacked, &chosen, result);
  if (result->refused.size() == refused) result->chosen.push_back(std::move(chosen));
}

}  // namespace

bool IsContainerName(const std::string& path) { return IsContainerExtension(LowerExtension(path)); }

bool IsCdiffName(const std::string& path) { return LowerExtension(path) == "cdiff"; }

// Cuts at the first dot, then drops a dash and what follows if that is all digits:
// "x/daily-27001.cdiff" gives "daily", while "my-db.cvd" stays "my-db". The size test matters
// because all_of holds for an empty range, so "daily-" keeps its dash. Directories are dropped, so
// files of one name in two folders share a database; case is kept.
std::string DatabaseOf(const std::string& path) {
  std::string name = BaseName(path);
  name = name.substr(0, name.find('.'));
  const size_t dash = name.find_last_of('-');
  if (dash != std::string::npos && dash + 1 < name.size() &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    name.resize(dash);
  }
  return name;
}

std::string VerifyContainer(const PublishedFile& file, const ContainerHeader& header, const TrustSettings& trust,
                            std::string* how) {
  bool sign_checked = false;
  // A signature file that was checked and failed refuses the container even with acceptUnsigned
  // set; that setting covers missing proof, not failed proof.
  if (std::string why = CheckSignFile(file, trust, &sign_checked); !why.empty()) return why;
  const std::string sign_note = sign_checked   ? ", signature file verified"
                                : file.hasSign ? ", signature file not checked (no certificate given)"
                                               : "";
  // For an unsigned header a verified signature file is enough by itself. A signed header must
  // pass its own check below even when the signature file has verified.
  if (header.Unsigned()) {
    if (!sign_checked && !trust.acceptUnsigned) {
      return "an unsigned container (as an updater writes it): nothing vouches for it; --unsigned accepts it";
    }
    *how = (sign_checked ? "unsigned header" : "unsigned, accepted as asked") + sign_note;
    return "";
  }
  if (std::string why = VerifyHeaderSignature(header.md5, header.dsig, trust.key); !why.empty()) return why;
  *how = "MD5 and digital signature verified" + sign_note;
  return "";
}

// An empty result with `by_list` set is only provisional: the caller must still apply the cdiff
// and run VerifyContentList. The text in `how` already speaks of that check as done, so it may be
// reported only after the check has passed.
std::string VerifyCdiff(const PublishedFile& file, const TrustSettings& trust, std::string* how, bool* by_list) {
  *by_list = false;
  bool sign_checked = false;
  if (std::string why = CheckSignFile(file, trust, &sign_checked); !why.empty()) return why;
  if (sign_checked) {
    *how = "signature file verified";
  } else if (trust.acceptUnsigned) {
    *how = "unsigned, accepted as asked";
  } else {
    *by_list = true;
    *how = "content list signature verified";
  }
  return "";
}

std::string VerifyContentList(const TrustSettings& trust, std::vector<ContainerMember>* members,
                              std::vector<std::string>* unlisted) {
  const auto info = std::find_if(members->begin(), members->end(),
                                 [](const ContainerMember& m) { return m.name.ends_with(".info"); });
  if (info == members->end()) return "the content holds no content list (.info)";
  std::string_view listed;
  if (std::string why = VerifyContentListSignature(info->content, trust.listKey, &listed); !why.empty()) return why;
  std::map<std::string, std::pair<std::string, std::string>> entries;  // name: size, SHA-256
  // Kept apart from `entries`, which the check below empties as members are matched; the removal
  // at the end still needs the names.
  std::set<std::string> listed_names;
  listed.remove_prefix(std::min(listed.size(), listed.find('\n') + 1));  // the header line
  while (!listed.empty()) {
    // A last line without a newline gives npos: substr then takes all that is left, and the view
    // is emptied, which ends the loop.
    const size_t end = listed.find('\n');
    const std::string_view line = listed.substr(0, end);
    listed.remove_prefix(end == std::string_view::npos ? listed.size() : end + 1);
    const std::vector<std::string_view> f = SplitFields(line);
    if (f.size() != 3)
      return "the content list holds a line that is not a member: " + std::string(line.substr(0, 80));
    // When a name is listed twice, the later line wins.
    entries[std::string(f[0])] = {std::string(f[1]), std::string(f[2])};
    listed_names.insert(std::string(f[0]));
  }
  // All is checked before anything is taken out: on a refusal the members
  // stay as they were.
  const ContainerMember* list = &*info;
  for (const ContainerMember& m : *members) {
    const auto it = entries.find(m.name);
    if (&m == list || it == entries.end()) continue;
    if (it->second.first != std::to_string(m.content.size()) || it->second.second != Sha256Hex(m.content)) {
      return m.name + " is not as the content list says";
    }
    // Erasing a matched entry does two things: what remains afterwards is listed but absent, and a
    // second member of the same name finds no entry and goes unchecked here, to be taken out
    // below.
    entries.erase(it);
  }
  if (!entries.empty()) return entries.begin()->first + " is in the content list but not in the content";
  // What is left unlisted (or there twice) is what nothing vouches for;
  // each is judged before anything moves.
  std::set<std::string> seen;
  std::erase_if(*members, [&](const ContainerMember& m) {
    // The insert succeeds only for the first member of a name, which is the one whose size and
    // digest were compared above; a later copy is removed and reported in `unlisted`.
    if (&m == list || (listed_names.count(m.name) && seen.insert(m.name).second)) return false;
    unlisted->push_back(m.name);
    return true;
  });
  return "";
}

VersionsResult ChooseNewestVersions(const std::vector<PublishedFile>& files, const TrustSettings& trust,
                                    uint64_t max_unpacked) {
  VersionsResult result;
  // Ordered by name, so the databases come out in the same order however `files` is arranged.
  std::map<std::string, Database> databases;
  for (const PublishedFile& file : files) {
    Database& db = databases[DatabaseOf(file.path)];
    if (IsCdiffName(file.path)) {
      Patch p{&file, {}};
      const std::string why = ReadCdiff(Bytes(file.bytes), &p.cdiff);
      if (why.empty()) db.cdiffs.push_back(std::move(p));
      if (!why.empty()) result.refused.push_back(file.path + ": " + why);
      continue;
    }
    // Whatever is not named as a cdiff is read as a container, without a look at its extension.
    Candidate c{&file, {}};
    const std::string why = ReadContainerHeader(Bytes(file.bytes), &c.header);
    if (why.empty()) db.containers.push_back(std::move(c));
    // Held back rather than refused at once: whether it counts as a refusal or a note depends on
    // the database having a readable container, known only when all files are sorted in.
    if (!why.empty()) db.unreadable.push_back(file.path + ": " + why);
  }
  for (auto& [name, db] : databases) Choose(db, trust, max_unpacked, &result);
  return result;
}

}  // namespace qze::compiler
