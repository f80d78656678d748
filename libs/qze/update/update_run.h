// One run of the update command: keeps a definition file current from a
// mirror of published databases.
//
// The store (a folder) keeps, for each database, the container and the
// cdiffs that the definitions were compiled from. A run asks the
// publisher's version record (DNS, version_record.h) where there is one:
// a database it shows no newer than the store's is current without a word
// to the mirror. Else the run reads the database's current version from
// the mirror (the header of DB.cvd, by a range request), fetches the cdiffs DB-N.cdiff from the local version to
// the current one into the store's "incoming" folder, or DB.cvd whole when
// a cdiff is missing or does not verify, and compiles the store and what
// came in (everything verified as qzvdf verifies it) into the definition
// file, which is replaced in one step only when all of it succeeded. Only
// then do the new files join the store. A run killed at any point leaves
// the definition file as it was or as it became, never half-written; a
// download it interrupted continues in the next run.
#pragma once

#include <string>
#include <vector>

#include "compiler/database_versions.h"
#include "update/mirror_client.h"
#include "update/version_record.h"

namespace qze::update {

struct UpdateSettings {
  std::string mirror;  // the base address: DB.cvd lies at MIRROR/DB.cvd
  std::vector<std::string> databases = {"main", "daily", "bytecode"};
  std::string store;   // the folder of containers and cdiffs
  std::string output;  // the definition file kept current
  compiler::TrustSettings trust;
  MirrorSettings net;
  // The DNS name of the version record, asked before any header: "" for
  // the published record when the mirror is the published one (else none),
  // "none" never. Where it fails, is stale, lacks a database or shows one
  // newer, the headers are read.
  std::string versionRecord;
  ResolverSettings resolver;
};

// The exit codes of the update command, one for each outcome.
enum UpdateCode : int {
  kUpdated = 0,
  kAlreadyCurrent = 1,
  kUsageError = 2,
  kMirrorUnreachable = 3,  // no answer, or the answer broke off
  kMirrorBroken = 4,       // the mirror lacks a database or answers what is not one
  kVerifyFailed = 5,       // what came in does not verify, not even a whole container
  kCompileFailed = 6,      // the definitions could not be compiled
  kStoreFailed = 7,        // the store or the definition file could not be written
};

struct UpdateResult {
  int code = kUpdated;
  std::string line;  // what happened, one line
};

UpdateResult RunUpdate(const UpdateSettings& settings);

}  // namespace qze::update
