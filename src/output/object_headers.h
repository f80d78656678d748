// The header lines printed once per directory and once per file, just
// before the first line about it.
#pragma once

namespace qz {

struct FileEntry;

// Whether the header of the current file and directory is on the screen;
// cleared by the walk when a file or directory begins.
extern bool fFileHeaderShown;
extern bool fDirHeaderShown;

// The current directory (g_Run.szCurPath) once per directory.
void PrintDirectoryHeader();
// A file's path and date line once per file.
void PrintFileHeader(FileEntry* entry);

}  // namespace qz
