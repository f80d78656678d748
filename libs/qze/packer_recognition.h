// Recognises runtime packers of PE programs by the structure they leave:
// the names of the sections they create and, where asked, the packer's own
// header inside the packed file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "executable_header.h"

namespace qze {

// The packer's name ("UPX"), or empty when none is recognised. `head` is the
// file's first bytes, `header` what ReadExecutableHeader made of them. With
// `read_pack_header` the packer's header inside the packed data is looked
// for as well, which also recognises files whose sections were renamed.
std::string_view RecognisePacker(const ExecutableHeader& header, std::span<const uint8_t> head,
                                 uint64_t file_size, bool read_pack_header);

}  // namespace qze
