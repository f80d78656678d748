// A file's version resource. On this system it is an ELF note that the build
// writes into a library (QZ_VERSION_NOTE): owner "QZ", type 1, four 16-bit
// parts (major, minor, release, build) in the file's byte order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qz::platform {

inline constexpr char kVersionNoteOwner[] = "QZ";
inline constexpr uint32_t kVersionNoteType = 1;

// Reads the four parts from the file's note segments. False, with the parts
// zero, when the file is no ELF file or carries no version note.
bool GetFileVersion(const std::wstring& path, std::array<uint16_t, 4>* parts);

}  // namespace qz::platform

// Writes the version note into the object file that uses it, once per library.
#define QZ_VERSION_NOTE_TEXT(x) #x
#define QZ_VERSION_NOTE_VALUE(x) QZ_VERSION_NOTE_TEXT(x)
#define QZ_VERSION_NOTE(major, minor, release, build) \
  __asm__(".pushsection .note.qz.version,\"a\",%note\n"                                     \
          ".p2align 2\n"                                                                    \
          ".long 3, 8, 1\n"                                                                 \
          ".asciz \"QZ\"\n"                                                                 \
          ".p2align 2\n"                                                                    \
          ".short " QZ_VERSION_NOTE_VALUE(major) ", " QZ_VERSION_NOTE_VALUE(minor) ", "     \
          QZ_VERSION_NOTE_VALUE(release) ", " QZ_VERSION_NOTE_VALUE(build) "\n"             \
          ".p2align 2\n"                                                                    \
          ".popsection\n")
