// Recognises runtime packers of PE programs by the structure they leave:
// the names of the sections they create and, where asked, the packer's own
// header inside the packed file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "unpack/executable_header.h"

namespace qze {

// The packer's name ("UPX"), or empty when none is recognised. `head` is the
// file's first bytes, `header` what ReadExecutableHeader made of them. With
// `read_pack_header` the packer's header inside the packed data is looked
// for as well, which also recognises files whose sections were renamed.
std::string_view RecognisePacker(const ExecutableHeader& header, std::span<const uint8_t> head, uint64_t file_size,
                                 bool read_pack_header);

// A PE program that the engine unpacks (scan flag 0x0008): one with UPX's
// pack header, or an i386 program whose entry point lies in a writable
// section (where an unpacking stub writes the program it unpacks) or in no
// section at all. `head` is the file's first bytes; nothing else is read.
bool IsPackedProgram(std::span<const uint8_t> head);

}  // namespace qze
