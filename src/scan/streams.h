// Named streams of files and directories.
#pragma once

namespace qz {

// Whether the system offers a way to list and read the named streams of a
// file. This system has no backup reader for streams, so stream scanning is
// off for the run.
bool ResolveStreamFunctions();

}  // namespace qz
