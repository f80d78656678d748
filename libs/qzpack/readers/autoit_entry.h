// The content of one entry of a compiled AutoIt script, read on demand:
// its bytes in the file, decrypted with the form's key stream, checked
// against the entry's Adler-32 checksum of the decrypted bytes, and
// expanded when the entry is compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/random_access_file.h"
#include "readers/autoit_cipher.h"
#include "readers/autoit_expand.h"

namespace qzpack {

struct Au3EntryPlace {
  uint64_t begin = 0, length = 0;  // of the stored bytes in the file
  uint32_t key = 0;                // the key stream's seed
  uint32_t checksum = 0;           // Adler-32 of the decrypted stored bytes
  bool compressed = false;
};

class Au3EntryReader {
 public:
  // Adds what it reads from `file` to *counter.
  Au3EntryReader(const qz::platform::RandomAccessFile* file, Au3Form form, const Au3EntryPlace& place,
                 uint64_t* counter);

  // Fills `out` with up to `size` bytes of content: short only at its end or
  // on a failure (then failed() is true).
  size_t Read(uint8_t* out, size_t size);
  bool failed() const { return failed_; }
  // Reads what is left of the stored bytes and checks the checksum: true
  // when it matches and nothing failed.
  bool Verify();

 private:
  int NextStoredByte();
  bool Fill();

  const qz::platform::RandomAccessFile* file_;
  Au3EntryPlace place_;
  uint64_t at_;
  uint64_t* counter_;
  Au3KeyStream keys_;
  std::unique_ptr<uint8_t[]> block_;
  size_t used_ = 0, filled_ = 0;
  uint32_t adler_;
  InflateInput input_;
  std::unique_ptr<Au3Expander> expander_;
  bool started_ = false, failed_ = false;
};

}  // namespace qzpack
