// The version record of the update command: a DNS answer as the resolver
// hands it over, its TXT records and the record's text. The first byte
// picks what the rest is: a whole answer, or a record's text alone.
#include <cstdint>
#include <string_view>

#include "update/version_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qze::update::VersionRecord record;
  if (data[0] & 1) {
    qze::update::ParseVersionRecord(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), &record);
    return 0;
  }
  qze::update::ReadVersionAnswer({data + 1, size - 1}, &record);
  return 0;
}
