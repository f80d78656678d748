// What the engine keeps for one context between CmdInit and CmdShutdown.
#pragma once

#include <cstdint>
#include <string>

#include "definitions.h"
#include "matcher.h"
#include "qze/engine_records.h"

namespace qze {

struct EngineState {
  Definitions definitions;  // declared first: the matcher refers to it
  Matcher matcher;
  EngineCallback callback = nullptr;
  uint32_t debug_bits = 0;
  // The file whose macros CmdRepairFile removed last: the scan that follows
  // the removal reports it (kInfoMacrosDeleted). Any scan forgets it.
  std::wstring macros_removed;
};

}  // namespace qze
