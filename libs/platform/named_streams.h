// Internal to the platform layer: named streams of files and directories,
// kept in extended attributes of the user namespace. The stream NAME of a
// file is its attribute "user.DosStream.NAME:$DATA" (the form of Windows
// file servers) or, failing that, "user.NAME" (the stream view of NTFS
// drivers). A file that has both is listed with the plain one as the stream
// "user.NAME", which names that attribute. A path "FILE:NAME" names that
// stream when nothing exists under the exact name "FILE:NAME" and FILE is a
// file or directory.
#pragma once

#include <string>
#include <string_view>

namespace qz::platform {

// A stream found or made: the descriptor of its file and the attribute.
class StreamRef {
 public:
  StreamRef() = default;
  ~StreamRef();
  StreamRef(StreamRef&& other) noexcept;
  StreamRef& operator=(StreamRef&& other) noexcept;
  StreamRef(const StreamRef&) = delete;
  StreamRef& operator=(const StreamRef&) = delete;

  int host = -1;
  std::string attribute;
  bool write_back = false;  // a file opened for writing puts its content back
};

// The stream name that a user attribute stands for, as a path "FILE:NAME"
// writes it ('/' as "%2F", '%' as "%25"); empty for another namespace.
std::string StreamNameOfAttribute(const std::string& attribute);
// The server form of the stream `stream`: "user.DosStream.NAME:$DATA".
std::string ServerAttributeOf(const std::string& stream);

// The cheap test before any other: the last component of the path holds a
// ':' with text on both sides.
bool MayNameStream(std::string_view path);

enum class StreamUse {
  kExisting,  // the attribute must exist
  kCreate,    // the attribute must not exist; it is made, empty
};
// 0 and *ref filled, kErrFileNotFound when the path names no stream, or
// another system error number (kErrFileExists for kCreate on an existing
// stream). Symbolic links at the file's name are followed for kExisting.
int FindStream(const std::string& path, StreamUse use, StreamRef* ref);
// The same for `leaf` relative to the directory `dirfd`; with `follow`
// false a link at the file's name is never followed (the actions' way).
int FindStreamAt(int dirfd, const std::string& leaf, StreamUse use, bool follow, StreamRef* ref);

// Renames the stream `from` (relative to `from_dirfd`) to `to`, another
// stream of the same file that must not exist yet: kErrFileNotFound when
// `from` names no stream, kErrInvalidParameter when `to` is no stream of
// that file (a stream cannot become a file of its own), kErrFileExists.
int RenameStreamAt(int from_dirfd, const std::string& from, int to_dirfd, const std::string& to, bool follow);

int ReadStream(const StreamRef& ref, std::string* value);
// Replaces the existing attribute's value.
int WriteStream(const StreamRef& ref, std::string_view value);
int RemoveStream(const StreamRef& ref);
// The attributes, directory bit cleared, of the stream's file.
int StreamHostAttributes(const StreamRef& ref, uint32_t* attributes);

// The stream as the readers and writers of files see it: a descriptor of
// an anonymous file in memory holding its value (empty for a stream just
// made with kCreate), positioned at its start.
int OpenStreamDescriptor(const StreamRef& ref, StreamUse use, int* fd);
// Writes the content of such a descriptor back into its stream.
int PutStreamBack(int fd, const StreamRef& ref);
// Gives the stream `to` the content of the file `from` and removes `from`
// (a rewritten stream taking its place). kErrFileNotFound when `to` names
// no existing stream.
int ReplaceStreamBy(const std::string& from, const std::string& to);

}  // namespace qz::platform
