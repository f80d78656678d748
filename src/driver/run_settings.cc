#include "driver/run_settings.h"

namespace qz {

RunSettings g_Settings;

}  // namespace qz
