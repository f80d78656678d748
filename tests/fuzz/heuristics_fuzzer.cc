// The heuristics of every level over an object's name and first bytes. The
// input is the name (up to the first line feed, as bytes of a file name),
// then the file's head.
#include <cstdint>
#include <span>
#include <string_view>

#include "checks/heuristics.h"
#include "checks/object_name.h"
#include "fuzz/fuzz_support.h"
#include "platform/text_encoding.h"
#include "unpack/executable_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = qz::fuzz::AsText({data, size});
  const size_t end = input.find('\n');
  const std::string_view name = input.substr(0, end);
  const std::string_view rest = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  const std::span<const uint8_t> head(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());

  const qze::NameExtensions extensions = qze::ExtensionsOf(qz::platform::DecodeName(name));
  const qze::ExecutableHeader header = qze::ReadExecutableHeader(head, head.size());
  for (int level = 1; level <= 3; ++level) {
    for (bool read_pack_header : {false, true}) {
      qze::JudgeByHeuristics({level, extensions, header, head, head.size(), read_pack_header});
    }
  }
  return 0;
}
