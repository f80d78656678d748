// What the engine keeps for one context between CmdInit and CmdShutdown.
// The definitions and the callback do not change after CmdInit; what one
// scan needs of its own lives in a leased matcher and on its stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "format/definitions.h"
#include "match/matcher_pool.h"
#include "qze/engine_records.h"

namespace qze {

struct EngineState {
  Definitions definitions;  // declared first: the matcher refers to it
  MatcherPool matchers;
  EngineCallback callback = nullptr;
  std::atomic<uint32_t> debugBits = 0;
  // The names CmdListVirusNames lists: every detection but known boot code,
  // made at its first call.
  std::once_flag virusNamesMade;
  std::vector<const uint8_t*> virusNames;
  // The file whose macros CmdRepairFile removed last: the next scan of that
  // file reports it (kInfoMacrosDeleted) and forgets it, as does any repair.
  // Scans of other files, which may run meanwhile on other threads, leave it.
  std::mutex macrosMutex;
  std::wstring macrosRemoved;  // under macros_mutex
};

}  // namespace qze
