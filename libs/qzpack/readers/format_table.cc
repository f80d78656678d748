#include "readers/format_table.h"

#include "qzpack/archive_records.h"

namespace qzpack {

const FormatRow kFormatRows[] = {
#define QZPACK_FORMAT(id, name, extensions, flags) {kFormat##id, name, extensions, flags},
#include "readers/registry.def"
};
const uint32_t kFormatRowCount = sizeof kFormatRows / sizeof kFormatRows[0];
static_assert(sizeof kFormatRows / sizeof kFormatRows[0] == kFormatCount - 1);
// The ids are numbers of the exports: rows are only ever added last.
static_assert(kFormatZip == 1 && kFormatUu == 21 && kFormatIsCabinet == 36);

const FormatRow* FindFormat(uint32_t id) {
  if (id == 0 || id >= kFormatCount) return nullptr;
  return &kFormatRows[id - 1];
}

}  // namespace qzpack
