// The directory trees of an ISO 9660 image, read from its volume
// descriptors: the primary tree and the Joliet tree (a supplementary
// volume of UCS-2 names). libarchive reads one tree of an image, the Joliet
// one when there is no Rock Ridge; a file that only the primary tree lists
// (an empty or partial Joliet tree) is found here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/random_access_file.h"

namespace qzpack {

struct IsoFile {
  std::string path;  // as the primary tree names it, without its version
  uint64_t offset;   // of its data in the image
  uint64_t size;
};

// The files of the primary tree whose data no file of the Joliet tree
// holds; empty when the image has no Joliet tree.
std::vector<IsoFile> FilesOnlyInPrimaryTree(const qz::platform::RandomAccessFile& file, uint64_t size);

}  // namespace qzpack
