#include "update/update_run.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "compiler/compile.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace qze::update {
namespace {

namespace platform = qz::platform;
using compiler::PublishedFile;

constexpr char kIncoming[] = "incoming";
constexpr size_t kHeaderBytes = 512;
// More versions behind than this, and the whole container comes at once:
// the mirror's header, not the store, says how many there would be.
constexpr uint32_t kMaxCdiffs = 100;

// The published mirror, and the version record its publisher keeps.
constexpr std::string_view kPublishedMirrorHost = "database.clamav.net";
constexpr char kPublishedRecord[] = "current.cvd.clamav.net";

std::string Join(const std::string& dir, const std::string& name) {
  return dir + (dir.ends_with('/') ? "" : "/") + name;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  platform::FindPtr find;
  platform::FindData entry;
  for (int err = platform::FindFirst(platform::DecodeName(dir) + L"/*", &find, &entry); !err;
       err = platform::FindNext(find.get(), &entry)) {
    if (entry.kind == platform::EntryKind::kFile) names.push_back(platform::EncodeName(entry.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsPublished(const std::string& name) { return compiler::IsContainerName(name) || compiler::IsCdiffName(name); }

// The containers and cdiffs of `db` in the folders, with their signature
// files.
std::vector<PublishedFile> LoadDatabase(const std::vector<std::string>& dirs, const std::string& db) {
  std::vector<PublishedFile> files;
  for (const std::string& dir : dirs) {
    for (const std::string& name : ListFiles(dir)) {
      if (!IsPublished(name) || compiler::DatabaseOf(name) != db) continue;
      PublishedFile f;
      f.path = Join(dir, name);
      if (platform::ReadWholeFile(platform::DecodeName(f.path), &f.bytes) != 0) continue;
      f.hasSign = platform::ReadWholeFile(platform::DecodeName(f.path + ".sign"), &f.sign) == 0;
      files.push_back(std::move(f));
    }
  }
  return files;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The version the store holds of `db`: its highest container, brought
// forward by the cdiffs that follow it (their content is checked when they
// are compiled). 0 when it holds none.
uint32_t LocalVersion(const std::vector<PublishedFile>& files) {
  uint32_t version = 0;
  std::set<uint32_t> cdiffs;
  for (const PublishedFile& f : files) {
    if (compiler::IsCdiffName(f.path)) {
      compiler::Cdiff cdiff;
      if (compiler::ReadCdiff(Bytes(f.bytes), &cdiff).empty()) cdiffs.insert(cdiff.version);
      continue;
    }
    compiler::ContainerHeader header;
    if (compiler::ReadContainerHeader(Bytes(f.bytes), &header).empty()) version = std::max(version, header.version);
  }
  if (version == 0) return 0;
  while (cdiffs.count(version + 1)) ++version;
  return version;
}

// What the files of one database compile to: the version, or why not.
std::string Verify(const std::vector<PublishedFile>& files, const compiler::TrustSettings& trust,
                   uint32_t* version) {
  const compiler::VersionsResult result = compiler::ChooseNewestVersions(files, trust);
  if (!result.refused.empty()) return result.refused.front();
  *version = result.chosen.empty() ? 0 : result.chosen.front().header.version;
  return "";
}

UpdateResult Fail(int code, const std::string& why) { return {code, why}; }

// The host of a mirror's address ("https://host:port/path").
std::string_view HostOf(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of(":/"));
}

// The version record to ask for the mirror: "" for none.
std::string RecordName(const UpdateSettings& s) {
  if (s.versionRecord == "none") return "";
  if (!s.versionRecord.empty()) return s.versionRecord;
  return HostOf(s.mirror) == kPublishedMirrorHost ? kPublishedRecord : "";
}

int CodeOf(FetchStatus status) {
  switch (status) {
    case FetchStatus::kOk: return kUpdated;
    case FetchStatus::kUnreachable: return kMirrorUnreachable;
    case FetchStatus::kWriteFailed: return kStoreFailed;
    case FetchStatus::kUntrusted: return kMirrorBroken;
    default: return kMirrorBroken;
  }
}

class Run {
 public:
  explicit Run(const UpdateSettings& s) : s_(s), incoming_(Join(s.store, kIncoming)) {}

  UpdateResult Go() {
    if (s_.mirror.empty() || s_.store.empty() || s_.output.empty() || s_.databases.empty()) {
      return Fail(kUsageError, "a mirror, a store and a definition file are needed");
    }
    for (const std::string& dir : {s_.store, incoming_}) {
      if (int err = platform::MakeDirectory(platform::DecodeName(dir))) {
        return Fail(kStoreFailed, dir + ": cannot be made (error " + std::to_string(err) + ")");
      }
    }
    ClearIncoming();
    AskRecord();
    std::string summary;
    bool changed = false;
    for (const std::string& db : s_.databases) {
      UpdateResult r = Bring(db, &summary, &changed);
      if (r.code != kUpdated) {
        ClearIncoming();
        return r;
      }
    }
    if (!changed && platform::PathExists(platform::DecodeName(s_.output))) {
      return {kAlreadyCurrent, "the definitions are current (" + summary + ")" + record_note_};
    }
    compiler::CompileOptions options;
    options.clamav = {s_.store, incoming_};
    options.output = s_.output;
    options.trust = s_.trust;
    const std::vector<std::string> errors = compiler::CompileDefinitions(options);
    if (!errors.empty()) {
      ClearIncoming();
      return Fail(kCompileFailed, "the definitions were not compiled, the old ones stay: " + errors.front());
    }
    if (std::string why = Settle(); !why.empty()) return Fail(kStoreFailed, why);
    return {kUpdated, "the definitions were updated (" + summary + ")" + record_note_};
  }

 private:
  // Asks the version record, when there is one to ask; where it cannot be
  // had, or is stale, the note says so and the headers are read instead.
  void AskRecord() {
    const std::string name = RecordName(s_);
    if (name.empty()) return;
    std::string why = AskVersionRecord(name, s_.resolver, &record_);
    const int64_t age = static_cast<int64_t>(std::time(nullptr)) - record_.time;
    if (why.empty() && age > kMaxRecordAgeSeconds) {
      why = name + ": the version record is " + std::to_string(age / 3600) + " hours old";
    }
    if (why.empty()) return;
    record_.versions.clear();
    record_note_ = "; " + why + ", the headers were read instead";
  }

  // The current version of `db`: the version record's when it shows
  // nothing newer than `local` (the mirror is then not asked at all), else
  // what the header of its container says: a mirror may lag behind the
  // record, and the record itself is vouched for by nobody.
  UpdateResult CurrentVersion(const std::string& db, uint32_t local, uint32_t* version) {
    if (const auto it = record_.versions.find(db); it != record_.versions.end() && it->second <= local) {
      *version = it->second;
      return {};
    }
    std::string head;
    const std::string url = Join(s_.mirror, db + ".cvd");
    if (FetchResult r = FetchHead(url, kHeaderBytes, &head, s_.net); r.status != FetchStatus::kOk) {
      return Fail(CodeOf(r.status), r.why);
    }
    compiler::ContainerHeader header;
    if (std::string why = compiler::ReadContainerHeader(Bytes(head), &header); !why.empty()) {
      return Fail(kMirrorBroken, url + ": " + why);
    }
    *version = header.version;
    return {};
  }

  // Files that came in complete in an earlier run are fetched again; only
  // interrupted downloads (.part) are continued.
  void ClearIncoming() {
    for (const std::string& name : ListFiles(incoming_)) {
      if (!name.ends_with(".part")) platform::RemoveFile(platform::DecodeName(Join(incoming_, name)));
    }
  }

  void Drop(const std::string& db) {
    for (const std::string& name : ListFiles(incoming_)) {
      if (!name.ends_with(".part") && compiler::DatabaseOf(name) == db) {
        platform::RemoveFile(platform::DecodeName(Join(incoming_, name)));
      }
    }
  }

  // Fetches `name` and, when signature files are checked, its signature
  // file (which the mirror may lack).
  FetchResult Fetch(const std::string& name) {
    FetchResult r = Download(Join(s_.mirror, name), Join(incoming_, name), s_.net);
    if (r.status != FetchStatus::kOk || s_.trust.certificates.empty()) return r;
    FetchResult sign = Download(Join(s_.mirror, name + ".sign"), Join(incoming_, name + ".sign"), s_.net);
    return sign.status == FetchStatus::kOk || sign.status == FetchStatus::kNotFound ? r : sign;
  }

  UpdateResult Bring(const std::string& db, std::string* summary, bool* changed) {
    const uint32_t local = LocalVersion(LoadDatabase({s_.store}, db));
    const std::string url = Join(s_.mirror, db + ".cvd");
    uint32_t remote = 0;
    if (UpdateResult r = CurrentVersion(db, local, &remote); r.code != kUpdated) return r;
    *summary += (summary->empty() ? "" : ", ") + db + " " + std::to_string(std::max(local, remote));
    if (remote <= local) return {};
    *changed = true;
    *summary += " from " + std::to_string(local);
    if (local > 0 && remote - local <= kMaxCdiffs && ByCdiffs(db, local, remote)) return {};
    uint32_t version = 0;
    std::string why;
    // A container continued from an interrupted run may have changed on
    // the mirror since: one that does not verify comes again, whole.
    for (bool again = true; again;) {
      Drop(db);
      const FetchResult r = Fetch(db + ".cvd");
      if (r.status != FetchStatus::kOk) return Fail(CodeOf(r.status), r.why);
      why = Verify(LoadDatabase({s_.store, incoming_}, db), s_.trust, &version);
      again = !why.empty() && r.resumed;
    }
    if (!why.empty()) return Fail(kVerifyFailed, why);
    if (version < remote) {
      return Fail(kMirrorBroken,
                  url + " is version " + std::to_string(version) + ", its header said " + std::to_string(remote));
    }
    return {};
  }

  // Brings `db` from `local` to `remote` by cdiffs; false when one is
  // missing or what they make does not verify.
  bool ByCdiffs(const std::string& db, uint32_t local, uint32_t remote) {
    for (uint32_t v = local + 1; v <= remote; ++v) {
      if (Fetch(db + "-" + std::to_string(v) + ".cdiff").status != FetchStatus::kOk) return false;
    }
    uint32_t version = 0;
    return Verify(LoadDatabase({s_.store, incoming_}, db), s_.trust, &version).empty() && version == remote;
  }

  // What came in joins the store; what it supersedes leaves it.
  std::string Settle() {
    for (const std::string& name : ListFiles(incoming_)) {
      if (name.ends_with(".part")) continue;
      if (int err = platform::ReplaceFile(platform::DecodeName(Join(incoming_, name)),
                                          platform::DecodeName(Join(s_.store, name)))) {
        return Join(s_.store, name) + ": cannot be written (error " + std::to_string(err) + ")";
      }
    }
    for (const std::string& db : s_.databases) Prune(db);
    return "";
  }

  // Removes the containers below the highest and the cdiffs it contains.
  void Prune(const std::string& db) {
    uint32_t top = 0;
    std::vector<std::pair<std::string, uint32_t>> versions;
    for (const PublishedFile& f : LoadDatabase({s_.store}, db)) {
      uint32_t v = 0;
      if (compiler::IsCdiffName(f.path)) {
        compiler::Cdiff cdiff;
        if (compiler::ReadCdiff(Bytes(f.bytes), &cdiff).empty()) v = cdiff.version;
      } else {
        compiler::ContainerHeader header;
        if (compiler::ReadContainerHeader(Bytes(f.bytes), &header).empty()) top = std::max(top, v = header.version);
      }
      versions.emplace_back(f.path, v);
    }
    for (const auto& [path, v] : versions) {
      const bool container = compiler::IsContainerName(path);
      if ((container && v < top) || (!container && v <= top)) {
        platform::RemoveFile(platform::DecodeName(path));
        platform::RemoveFile(platform::DecodeName(path + ".sign"));
      }
    }
  }

  const UpdateSettings& s_;
  std::string incoming_;
  VersionRecord record_;     // the versions it gives, none when it is not asked or failed
  std::string record_note_;  // why it gave none, for the closing line
};

}  // namespace

UpdateResult RunUpdate(const UpdateSettings& settings) { return Run(settings).Go(); }

}  // namespace qze::update
