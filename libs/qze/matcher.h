// Scans one file against a loaded definition set: every body signature in one
// streaming pass of large sequential reads, and the hash signatures of the
// file's size computed during the same pass. Memory does not grow with the
// file's size.
#pragma once

#include <hs/hs.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chunk_reader.h"
#include "definitions.h"
#include "hash_lookup.h"

namespace qze {

struct ScanOutcome {
  uint16_t status = 0;    // kStatusOk, kStatusCannotOpen or kStatusReadError
  uint16_t os_error = 0;  // system error number with the status
  bool found = false;
  uint32_t detection = 0;
  std::optional<size_t> body;  // the body signature that matched; none for a hash
  std::optional<uint64_t> match_start;  // where that match starts, when known
  uint64_t file_size = 0;
};

class Matcher {
 public:
  Matcher() = default;
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Makes the scratch space and the stream for `defs`, which must outlive
  // the matcher. 0 or kInitOutOfMemory.
  uint16_t Prepare(const Definitions* defs);
  void Scan(const std::wstring& path, ScanOutcome* out);

 private:
  const Definitions* defs_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
  hs_stream_t* stream_ = nullptr;
  ChunkReader reader_;
  FileDigests digests_;
};

}  // namespace qze
