// Replacing a scanned file by new content that the engine writes (a
// repaired program, a document without its macros). The content goes into a
// temporary file named by the program's callback, flushed; that copy, with
// the original's owner, group, mode and user attributes, then replaces the
// original in one step. A file with other hard links, or in a directory the
// process cannot write, is rewritten in place from the flushed copy instead,
// and the copy is removed only once that is flushed. Interrupted at any
// moment, the path holds the whole original or the whole new content, or
// the copy holds the whole new content.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_io.h"
#include "qze/engine_records.h"

namespace qze {

struct RewriteFailure {
  uint16_t status = kStatusOk;
  uint16_t osError = 0;
};

inline RewriteFailure RewriteError(uint16_t status, int err) { return {status, static_cast<uint16_t>(err)}; }

// Writes the new content into `out`, from its start. Returns kStatusOk, or
// kStatusReadError (the original could not be read), kStatusTempWrite (`out`
// could not be written) or another status of the rewrite's own, each with
// its system error number. It may be called a second time with a new `out`.
using ContentWriter = std::function<RewriteFailure(qz::platform::File* out)>;

// Asks the callback for a temporary name (CbTempName; another one when the
// name lent is taken by the time it is created), writes the content there
// and puts it in place of the file `path` names (a symbolic link at `path`
// is resolved: the file is rewritten, the link stays); when the temporary
// directory lies on another file system the content is written again beside
// the original. The names are given back (CbFreeTempName) and the request's
// pszTempName left as it came; wOsError is set. Returns kStatusOk,
// kStatusCannotOpen, kStatusTempCreate, kStatusTempRead, kStatusTempWrite,
// kStatusWriteError (the original could not be replaced or rewritten), or
// what the writer returned. An in-place rewrite that fails after it began
// keeps the temporary copy: it is then the one complete new content.
uint16_t RewriteFile(const std::wstring& path, EngineCallback callback, EngineRequest* request,
                     const ContentWriter& write);

}  // namespace qze
