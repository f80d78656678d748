// The backup reader: the named streams of a file or directory as one
// sequence of stream records, each a 20-byte header (little-endian: kind,
// attributes, 64-bit size, name size in bytes), the name in UTF-16LE
// without terminator, then the stream's data. Here the streams are the
// extended attributes of the user namespace (named_streams.h), delivered in
// the order the file system lists them, each as kind 4 (alternate data),
// attributes 0 and the name ":NAME:$DATA". Results are 0 or a system error
// number (platform/errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qz::platform {

class RandomAccessFile;

inline constexpr uint32_t kBackupAlternateData = 4;
inline constexpr size_t kBackupHeaderSize = 20;

class BackupReader;
struct BackupReaderCloser {
  void operator()(BackupReader* reader) const;
};
using BackupReaderPtr = std::unique_ptr<BackupReader, BackupReaderCloser>;

// Opens a file or directory for reading its streams (symbolic links
// followed; devices and pipes are refused). A file system without user
// attributes delivers no stream.
int OpenBackupReader(const std::wstring& path, BackupReaderPtr* reader);
// False when the open file has no extended attributes at all, or its file
// system keeps none: then it has no streams, and no reader needs to be
// opened for it. True when it may have some (or the question failed).
bool MayHaveStreams(const RandomAccessFile& file);
// Up to `size` bytes of the sequence; *got is 0 at its end.
int BackupRead(BackupReader* reader, void* buffer, size_t size, size_t* got);
// Skips up to `distance` bytes of the rest of the current record (the rest
// of its name, then its data), never beyond it; *skipped tells how many.
int BackupSeek(BackupReader* reader, uint64_t distance, uint64_t* skipped);

// Holds a file or directory open so that its streams are reached by paths
// that no file can shadow. The stream path "FILE:NAME" opens a file of that
// exact name where one exists; PathOfStream(":NAME") always names the
// stream NAME of the file held, for reading (scans, the archive library,
// repair), while it is held. Actions take the stream path "FILE:NAME",
// whose identity check refuses a file that shadows the stream.
class StreamHost {
 public:
  StreamHost() = default;
  ~StreamHost();
  StreamHost(const StreamHost&) = delete;
  StreamHost& operator=(const StreamHost&) = delete;
  // 0, or a system error when `path` cannot be held (links followed).
  int Open(const std::wstring& path);
  // Empty while nothing is held.
  std::wstring PathOfStream(const std::wstring& streamName) const;

 private:
  int fd_ = -1;
};

}  // namespace qz::platform
