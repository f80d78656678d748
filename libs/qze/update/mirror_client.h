// What the update command asks of a mirror over HTTP and HTTPS (libcurl):
// the first bytes of a file (a range request: a container's header names
// its version) and whole files, written beside their final name and renamed
// to it only when whole; an interrupted download resumes where it stopped.
// Every answer is bounded in bytes and time.
#pragma once

#include <cstdint>
#include <string>

namespace qze::update {

struct MirrorSettings {
  std::string proxy;                      // "" for none, else "http://host:port" (libcurl's forms)
  std::string caFile;                     // the CAs an HTTPS mirror is checked against (PEM); "" for the system's
  long connectSeconds = 30;               // to connect
  long stallSeconds = 60;                 // a transfer slower than 1 byte/s for this long ends
  long totalSeconds = 1800;               // any one transfer
  uint64_t maxBytes = uint64_t{1} << 30;  // any one file
};

enum class FetchStatus {
  kOk,
  kNotFound,     // 404 or 410: the mirror has no such file
  kUnreachable,  // no connection, or it broke off, or it timed out
  kBadAnswer,    // another HTTP error, or an answer that is not what was asked
  kUntrusted,    // an HTTPS mirror whose certificate does not verify
  kTooLarge,     // more than max_bytes
  kWriteFailed,  // the file could not be written here
};

struct FetchResult {
  FetchStatus status = FetchStatus::kOk;
  std::string why;       // for anything but kOk, one line
  bool resumed = false;  // a download that continued an interrupted one
};

// The first `count` bytes of `url` (fewer when the file is shorter).
FetchResult FetchHead(const std::string& url, size_t count, std::string* out, const MirrorSettings& settings);

// Downloads `url` to `path`: the bytes go to `path` + ".part" (continued
// when it is there from an interrupted run), which is flushed to disk and
// renamed to `path` once the transfer is whole.
FetchResult Download(const std::string& url, const std::string& path, const MirrorSettings& settings);

}  // namespace qze::update
