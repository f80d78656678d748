// Header names followed by comments before their colon
// ("Content-Type(x):", "Content-Type ((nested) x) :"). Comments may stand
// between any two lexical tokens of a header, the name and its colon too,
// yet GMime takes everything before the colon as the name and so misses
// the content headers that shape the message. The comments are blanked to
// spaces, which GMime allows before a colon and which keep every offset of
// the file, so the parts' content is still read from the file itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"

namespace qzpack {

// For a line that opens a content header (Content-*, MIME-Version) whose
// name is followed by comments, the line up to its colon with the comments
// blanked; empty for any other line.
std::string BlankNameComments(std::string_view line);

struct BlankedHeader {
  uint64_t offset;      // of the line in the file
  std::string blanked;  // what stands there instead, as many bytes
};

// Every such line of the file, in order, up to a bounded number.
std::vector<BlankedHeader> FindCommentedHeaderNames(qz::platform::RandomAccessFile& file, uint64_t size);

}  // namespace qzpack
