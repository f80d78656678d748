// The recognition of a mailbox from a file's first bytes.
#include <cstdint>

#include "checks/mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qze::IsMailbox({data, size});
  return 0;
}
