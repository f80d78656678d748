// The published databases of a folder as they are to be compiled: for each
// database (daily, main, bytecode: the file name before its version and
// extension, "daily" of daily.cvd, daily.cld and daily-27001.cdiff), the
// container of the highest version, verified, and brought forward by the
// verified cdiffs that follow it. Every other container and cdiff of the
// database is named and passed over; so is a container whose header cannot
// be read, when the database has another (alone, it is refused).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/cdiff.h"
#include "compiler/clamav_container.h"
#include "compiler/container_signature.h"

namespace qze::compiler {

// What vouches for a container or cdiff.
struct TrustSettings {
  // The key of the containers' header signatures.
  PublisherKey key = PublishedKey();
  // The key of the content lists' signatures (container_signature.h).
  PublisherKey listKey = PublishedListKey();
  // A PEM file of trusted certificates: the detached signatures (name plus
  // ".sign") are checked against it where they are present. A cdiff that
  // no signature file vouches for is taken when the content list of what
  // it makes verifies.
  std::string certificates;
  // Takes what nothing vouches for: containers that an updater wrote (.cld,
  // .cud, with "X" for MD5 and signature) and cdiffs unchecked.
  bool acceptUnsigned = false;
};

struct PublishedFile {
  std::string path;
  std::string bytes;
  bool hasSign = false;  // a detached signature file lies beside it
  std::string sign;      // its content
};

struct ChosenDatabase {
  std::string name;  // the path of the container it came from
  ContainerHeader header;
  std::vector<ContainerMember> members;
};

// Whether a path names a container or a cdiff.
bool IsContainerName(const std::string& path);
bool IsCdiffName(const std::string& path);

// The database a container or cdiff belongs to.
std::string DatabaseOf(const std::string& path);

struct VersionsResult {
  std::vector<ChosenDatabase> chosen;
  std::vector<std::string> refused;  // "path: why", for each that fails
  std::vector<std::string> notes;    // what was verified, applied and passed over
};

// Chooses and verifies; `files` are the containers and cdiffs given.
VersionsResult ChooseNewestVersions(const std::vector<PublishedFile>& files, const TrustSettings& trust,
                                    uint64_t max_unpacked = kMaxContainerBytes);

// Verifies one container from its bytes (and its signature file): empty,
// or why it is refused. `how` says what vouched for it.
std::string VerifyContainer(const PublishedFile& file, const ContainerHeader& header, const TrustSettings& trust,
                            std::string* how);

// Verifies one cdiff the same way; `by_list` is set when what vouches for
// it is the content list of what it makes, to be checked once it is
// applied (VerifyContentList).
std::string VerifyCdiff(const PublishedFile& file, const TrustSettings& trust, std::string* how, bool* by_list);

// Whether the content list of `members` is signed and names each member
// it lists with its size and SHA-256: empty, or why not. The members it
// does not name are taken out (their names go to `unlisted`): nothing
// vouches for them.
std::string VerifyContentList(const TrustSettings& trust, std::vector<ContainerMember>* members,
                              std::vector<std::string>* unlisted);

}  // namespace qze::compiler
