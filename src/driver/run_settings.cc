#include "driver/run_settings.h"
#include "driver/run_state.h"

namespace qz {

RunSettings g_Settings;
RunState g_Run;

}  // namespace qz
