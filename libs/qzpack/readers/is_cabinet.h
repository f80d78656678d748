// InstallShield cabinets of version 5 and later: a header (the common header
// "ISc(" with the cabinet descriptor and its file table) and one or more
// volumes holding the files' data, in chunks of raw deflate each behind a
// 16-bit length. The header and the volumes are byte ranges of files, so that
// a header file, a cabinet holding its own header and the parts of a setup
// program all read alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/random_access_file.h"
#include "readers/member_sink.h"

namespace qzpack {

struct FileRange {
  const qz::platform::RandomAccessFile* file = nullptr;
  uint64_t begin = 0;
  uint64_t end = 0;  // past the last byte
};

struct CabinetFile {
  uint32_t index = 0;  // in the file table
  uint64_t expanded = 0;
  uint64_t compressed = 0;
};

class IsCabinet {
 public:
  // Reads the header's file table. `volumes` are the cabinet's volumes in
  // order (the header's own file when it holds data too); what they read is
  // added to *counter. False when `header` holds no cabinet descriptor.
  bool Open(FileRange header, std::vector<FileRange> volumes, uint64_t* counter);

  // The files that have data, in the order of the file table.
  const std::vector<CabinetFile>& files() const { return files_; }
  // The name of file n: its directory, a backslash and its own name. Made
  // when asked, since many files may name the same long text.
  std::string Name(size_t n) const;

  // Writes file n into the sink: a kExtract* code; kExtractDamaged when its
  // data is not in the volumes given (another volume), is cut or does not
  // inflate to its stated size.
  int32_t Extract(size_t n, MemberSink* sink);
  const std::string& lastError() const { return error_; }

  struct Descriptor {
    uint16_t flags = 0;
    uint64_t expanded = 0, compressed = 0, dataOffset = 0;
    uint32_t nameOffset = 0, directory = 0;
    uint32_t linkPrevious = 0;
    uint8_t linkFlags = 0;
  };
  struct Volume {
    FileRange range;
    uint64_t dataOffset = 0;
    uint32_t firstIndex = 0, lastIndex = 0;
    uint64_t firstOffset = 0, firstExpanded = 0, firstCompressed = 0;
    uint64_t lastOffset = 0, lastExpanded = 0, lastCompressed = 0;
  };

 private:
  bool ReadDescriptor(uint32_t index, Descriptor* d) const;
  std::string StringAt(uint64_t at) const;
  std::vector<FileRange> SegmentsOf(uint32_t index, const Descriptor& d) const;

  std::vector<uint8_t> header_;
  uint32_t major_ = 0;
  uint64_t table_ = 0;  // the file table's offset in the header
  uint32_t directories_ = 0, count_ = 0;
  uint64_t descriptors_ = 0;  // version 6 and later: the descriptors' offset
  std::vector<Volume> volumes_;
  std::vector<CabinetFile> files_;
  uint64_t* counter_ = nullptr;
  std::string error_;
};

}  // namespace qzpack
