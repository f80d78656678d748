// The program headers of a file's first bytes (DOS, NE/LE/LX, PE, ELF) and
// the packer recognition that reads what they declare.
#include <cstdint>
#include <span>

#include "unpack/executable_header.h"
#include "unpack/packer_recognition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> head(data, size);
  // The whole file, and a head of a file that goes on beyond it.
  for (uint64_t file_size : {uint64_t{size}, uint64_t{size} * 3 + 0x10000}) {
    const qze::ExecutableHeader header = qze::ReadExecutableHeader(head, file_size);
    qze::RecognisePacker(header, head, file_size, false);
    qze::RecognisePacker(header, head, file_size, true);
  }
  return 0;
}
