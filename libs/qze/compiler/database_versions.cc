#include "compiler/database_versions.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace qze::compiler {
namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerExtension(const std::string& path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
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
  std::sort(db.cdiffs.begin(), db.cdiffs.end(),
            [](const Patch& a, const Patch& b) { return a.cdiff.version < b.cdiff.version; });
  for (const Patch& p : db.cdiffs) {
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
    std::string why = VerifyCdiff(*p.file, trust, &how);
    if (why.empty()) why = ApplyCdiff(p.cdiff, &chosen->header, &chosen->members, max_unpacked);
    if (!why.empty()) {
      result->refused.push_back(p.file->path + ": " + why);
      return;
    }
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
  const Candidate& best = db.containers.front();
  for (size_t i = 1; i < db.containers.size(); ++i) {
    result->notes.push_back(db.containers[i].file->path + ": version " +
                            std::to_string(db.containers[i].header.version) + " passed over for " +
                            best.file->path + " (version " + std::to_string(best.header.version) + ")");
  }
  ChosenDatabase chosen;
  chosen.name = best.file->path;
  std::string how;
  std::string why = ReadContainer(Bytes(best.file->bytes), &chosen.header, &chosen.members, max_unpacked);
  if (why.empty()) why = VerifyContainer(*best.file, chosen.header, trust, &how);
  if (!why.empty()) {
    result->refused.push_back(best.file->path + ": " + why);
    return;
  }
  result->notes.push_back(best.file->path + ": version " + std::to_string(chosen.header.version) + " built " +
                          chosen.header.buildTime + ", " + how);
  const size_t refused = result->refused.size();
  BringForward(db, trust, max_unpacked, &chosen, result);
  if (result->refused.size() == refused) result->chosen.push_back(std::move(chosen));
}

}  // namespace

bool IsContainerName(const std::string& path) { return IsContainerExtension(LowerExtension(path)); }

bool IsCdiffName(const std::string& path) { return LowerExtension(path) == "cdiff"; }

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
  if (std::string why = CheckSignFile(file, trust, &sign_checked); !why.empty()) return why;
  const std::string sign_note = sign_checked   ? ", signature file verified"
                                : file.hasSign ? ", signature file not checked (no certificate given)"
                                               : "";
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

std::string VerifyCdiff(const PublishedFile& file, const TrustSettings& trust, std::string* how) {
  bool sign_checked = false;
  if (std::string why = CheckSignFile(file, trust, &sign_checked); !why.empty()) return why;
  if (sign_checked) {
    *how = "signature file verified";
  } else if (trust.acceptUnsigned) {
    *how = "unsigned, accepted as asked";
  } else {
    return std::string("a cdiff whose signature cannot be checked (") +
           (file.hasSign ? "no certificate given" : "no signature file") + "); --unsigned accepts it";
  }
  return "";
}

VersionsResult ChooseNewestVersions(const std::vector<PublishedFile>& files, const TrustSettings& trust,
                                    uint64_t max_unpacked) {
  VersionsResult result;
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
    Candidate c{&file, {}};
    const std::string why = ReadContainerHeader(Bytes(file.bytes), &c.header);
    if (why.empty()) db.containers.push_back(std::move(c));
    if (!why.empty()) db.unreadable.push_back(file.path + ": " + why);
  }
  for (auto& [name, db] : databases) Choose(db, trust, max_unpacked, &result);
  return result;
}

}  // namespace qze::compiler
