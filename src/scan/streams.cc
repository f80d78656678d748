#include "scan/streams.h"

namespace qz {

bool ResolveStreamFunctions() { return false; }

}  // namespace qz
