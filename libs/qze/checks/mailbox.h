// Recognises a mailbox in the mbox format: a "From " separator line at the
// very start, followed by the header lines of the first message.
#pragma once

#include <cstdint>
#include <span>

namespace qze {

// True when `head`, the file's first bytes, opens with a "From " line and at
// least two header fields ("Name: value") follow it.
bool IsMailbox(std::span<const uint8_t> head);

}  // namespace qze
