// Work done in a child process, a copy of this one, so that a library that
// may abort on hostile input cannot take the process down with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qz::platform {

// Runs `work` in a child process and puts the bytes it returns (at most
// `limit`) into `*answer`. 0 when the child ended normally within
// `timeout_ms` milliseconds; kErrGenFailure when it could not start, died
// (it is killed at the timeout) or answered more than `limit` bytes. The
// child shares nothing with this process after the copy and ends without
// running exit handlers.
int RunInChild(const std::function<std::vector<uint8_t>()>& work, size_t limit, int timeout_ms,
               std::vector<uint8_t>* answer);

}  // namespace qz::platform
