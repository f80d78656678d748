// The DNS record in which a publisher announces the current versions of its
// databases: a TXT record whose text is
//   RELEASE:MAIN:DAILY:TIME:SECURITY:LEVEL:RETIRED:BYTECODE
// (the newest scanner release, the versions of main and daily, the time
// the record was made in seconds since 1970, whether that release fixes a
// security fault, the lowest functionality level the databases need, the
// version of a database no longer published, and that of bytecode). Asking it costs one small answer where reading
// each container's header costs a connection each. The answer and its text come from the network: both are read as
// hostile input, within fixed bounds.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qze::update {

struct VersionRecord {
  std::map<std::string, uint32_t> versions;  // by database: "main", "daily", ...
  int64_t time = 0;                          // when the record was made
};

// Limits on what is read: the answer, its records and the text of one.
inline constexpr size_t kMaxAnswerBytes = 4096;
inline constexpr size_t kMaxTextRecords = 16;
inline constexpr size_t kMaxRecordText = 512;

// A record older than this is taken for one a cache kept too long.
inline constexpr int64_t kMaxRecordAgeSeconds = 3 * 3600;

// Reads the text of a version record: empty, or why it is not one.
std::string ParseVersionRecord(std::string_view text, VersionRecord* record);

// Reads a DNS answer (a whole message): the texts of its TXT answers, each
// record's strings joined. Empty, or why it is not one.
std::string ReadTextAnswers(std::span<const uint8_t> message, std::vector<std::string>* texts);

// Reads a DNS answer whose first TXT answer that is a version record is
// taken: empty, or why none is.
std::string ReadVersionAnswer(std::span<const uint8_t> message, VersionRecord* record);

struct ResolverSettings {
  std::string nameServer;  // "" for the system's, else a numeric IPv4 address, ":PORT" optional
  int timeoutSeconds = 3;  // for each attempt
  int attempts = 2;
};

// Asks the resolver for the TXT record `name` and reads the version record
// from its answer (version_query.cc): empty, or why there is none.
std::string AskVersionRecord(const std::string& name, const ResolverSettings& settings, VersionRecord* record);

}  // namespace qze::update
