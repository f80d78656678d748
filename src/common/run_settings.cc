#include "common/run_settings.h"
#include "common/run_state.h"

namespace qz {

RunSettings g_Settings;
RunState g_Run;

}  // namespace qz
