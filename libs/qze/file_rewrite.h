// Replacing a scanned file by new content that the engine writes (a
// repaired program, a document without its macros): the content goes into a
// temporary file named by the program's callback and then replaces the
// original in one step, so a failed rewrite leaves the original as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_io.h"
#include "qze/engine_records.h"

namespace qze {

struct RewriteFailure {
  uint16_t status = kStatusOk;
  uint16_t os_error = 0;
};

inline RewriteFailure RewriteError(uint16_t status, int err) { return {status, static_cast<uint16_t>(err)}; }

// Writes the new content into `out`, from its start. Returns kStatusOk, or
// kStatusReadError (the original could not be read), kStatusTempWrite (`out`
// could not be written) or another status of the rewrite's own, each with
// its system error number. It may be called a second time with a new `out`.
using ContentWriter = std::function<RewriteFailure(qz::platform::File* out)>;

// Asks the callback for a temporary name (CbTempName), writes the content
// there and puts it in place of `path`; when the temporary directory lies on
// another file system the content is written again beside the original.
// The name is given back (CbFreeTempName) and the request's pszTempName left
// as it came; wOsError is set. Returns kStatusOk, kStatusTempCreate,
// kStatusTempWrite, kStatusWriteError (the original could not be replaced),
// or what the writer returned.
uint16_t RewriteFile(const std::wstring& path, EngineCallback callback, EngineRequest* request,
                     const ContentWriter& write);

}  // namespace qze
