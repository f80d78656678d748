// The PCRE subsignatures of a definition file: the first byte picks the
// records of a section (decoded, each expression compiled and run over the
// rest of the input) or an expression of its own (compiled with options
// from the second byte, its text up to a zero byte, run over what follows).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/pcre_subsignatures.h"

namespace {

void Run(const qze::vdf::PcreSubsignature& p, std::span<const uint8_t> subject) {
  std::string error;
  const qze::PcreCode code = qze::CompilePcre(p.pattern, p.options, &error);
  if (code) qze::CountPcreMatches(p, code.get(), subject, subject.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> input(data + 2, size - 2);
  if (data[0] & 1) {
    std::vector<qze::vdf::PcreSubsignature> records;
    const size_t cut = input.size() / 2;
    if (qze::vdf::DecodePcres(input.first(cut), data[1], &records)) {
      for (const auto& p : records) Run(p, input.subspan(cut));
    }
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  const size_t zero = text.find('\0');
  qze::vdf::PcreSubsignature p;
  p.pattern = text.substr(0, zero);
  p.options = qze::vdf::AllowedPcreOptions() & (uint32_t{data[1]} * 0x01010101u);
  p.flags = (data[0] >> 1) & (qze::vdf::kPcreGlobal | qze::vdf::kPcreEncompass);
  if (p.pattern.empty() || p.pattern.size() > qze::vdf::kMaxPcrePattern) return 0;
  Run(p, zero == std::string_view::npos ? std::span<const uint8_t>() : input.subspan(zero + 1));
  return 0;
}
