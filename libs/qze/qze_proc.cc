// The engine's entry point: command dispatch over the context that the
// program allocates and zeroes.
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "boot/boot_check.h"
#include "boot/disks.h"
#include "checks/file_checks.h"
#include "engine_state.h"
#include "format/definition_loader.h"
#include "inner_scan.h"
#include "platform/errors.h"
#include "platform/random_access_file.h"
#include "qze/container_types.h"
#include "qze/engine_records.h"
#include "rewrite/macro_removal.h"
#include "rewrite/repair.h"

namespace qze {
namespace {

// What the engine stores in the program's context memory.
struct ContextBlock {
  uint64_t magic;
  EngineState* state;
};
constexpr uint64_t kContextMagic = 0x31305854434B5A51ull;  // "QZKCTX01"
constexpr uint16_t kContextSize = 64;
static_assert(sizeof(ContextBlock) <= kContextSize);

EngineState* StateOf(void* context) {
  if (!context) return nullptr;
  ContextBlock block;
  std::memcpy(&block, context, sizeof block);
  return block.magic == kContextMagic ? block.state : nullptr;
}

void SetState(void* context, EngineState* state) {
  const ContextBlock block{state ? kContextMagic : 0, state};
  std::memcpy(context, &block, sizeof block);
}

void Shutdown(void* context) {
  delete StateOf(context);
  SetState(context, nullptr);
}

uint16_t Init(void* context, EngineInitRequest* request) {
  if (!context || !request || request->wVersion != kEngineInitVersion) return kResultBadRequest;
  std::vector<std::wstring> paths;
  for (const wchar_t* const* p = request->ppszVdfFiles; p && *p; ++p) paths.emplace_back(*p);
  auto state = std::make_unique<EngineState>();
  if (uint16_t rc = LoadDefinitions(paths, &state->definitions)) return rc;
  if (uint16_t rc = state->matchers.Prepare(&state->definitions)) return rc;
  state->callback = request->pfnCallback;
  Shutdown(context);
  const vdf::Header& h = state->definitions.header;
  request->dwVdfVersion = h.vdfVersion;
  request->wVdfYear = h.year;
  request->bVdfMonth = h.month;
  request->bVdfDay = h.day;
  request->dwFup = h.fup;
  SetState(context, state.release());
  return kResultOk;
}

// Copies a name into szDetection, cut to fit without splitting a UTF-8 sequence.
void CopyDetectionName(std::string_view name, char (&out)[kDetectionNameSize]) {
  size_t n = name.size();
  if (n > kDetectionNameSize - 1) {
    n = kDetectionNameSize - 1;
    while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

void TraceFinding(const EngineState& state, const ScanOutcome& outcome, bool inside, EngineRequest* request) {
  if (!(state.debugBits & kDebugTraceFindings) || !state.callback) return;
  std::string text = outcome.body ? "body signature " + std::to_string(*outcome.body) : "hash signature";
  if (outcome.matchStart) text += " at offset " + std::to_string(*outcome.matchStart);
  if (inside) text += " in an unpacked or embedded program";
  text += "\r\n";
  state.callback(CbPrintText, request, text.data());
}

void ClearAnswer(EngineRequest* r) {
  r->fFound = 0;
  std::memset(r->szDetection, 0, sizeof r->szDetection);
  r->wDetectionType = 0;
  r->wRepairable = 0;
  r->wStatus = 0;
  r->wOsError = 0;
  r->dwWarnings = 0;
  r->dwInfo = 0;
}

// The structural checks' part of the answer; their finding only when the
// signatures found nothing.
void TakeCheckAnswer(const CheckAnswer& answer, bool found, EngineRequest* request) {
  request->dwWarnings |= answer.warnings;
  request->dwInfo |= answer.info;
  if (found || !answer.finding) return;
  request->fFound = 1;
  CopyDetectionName(answer.finding->name, request->szDetection);
  request->wDetectionType = kDetectionPattern;
  request->wRepairable = answer.finding->repairable ? 1 : 0;
  request->dwWarnings |= answer.finding->warnings;
}

// True when the last repair removed the macros of `path`; it is forgotten then.
bool TakeMacrosRemoved(EngineState* state, const wchar_t* path) {
  std::lock_guard lock(state->macrosMutex);
  if (state->macrosRemoved != path) return false;
  state->macrosRemoved.clear();
  return true;
}

void SetMacrosRemoved(EngineState* state, const wchar_t* path) {
  std::lock_guard lock(state->macrosMutex);
  state->macrosRemoved = path;
}

// With scan flag 0x0008, a file its own pass found clean is looked inside:
// its unpacked image and the programs embedded in it (inner_scan.h). True
// when one of them holds a finding, which then stands in `outcome`. Memory
// running out there, or an emulation that did not come to its end, leaves
// the file not scanned completely, never clean.
bool FindInside(EngineState* state, Matcher* matcher, EngineRequest* request,
                const qz::platform::RandomAccessFile& file, bool packed, const EmbeddedProgramFinder& finder,
                std::span<const uint8_t> containers, ScanOutcome* outcome) {
  InnerScanResult inner;
  try {
    inner = ScanInnerObjects(matcher, state->definitions, file, outcome->fileSize, packed, finder, containers);
  } catch (const std::bad_alloc&) {
    request->wStatus = outcome->status = kStatusReadError;
    request->wOsError = outcome->osError = qz::platform::kErrNotEnoughMemory;
    return false;
  }
  if (inner.destroyed) request->dwWarnings |= kWarnDestroyed;
  if (inner.emulated) request->dwInfo |= kInfoEmulated;
  if (!inner.found && inner.emulationFailed) {
    request->wStatus = outcome->status = kStatusReadError;
    request->wOsError = outcome->osError = qz::platform::kErrGenFailure;
  }
  if (!inner.found) return false;
  outcome->found = true;
  outcome->detection = inner.detection;
  outcome->body = inner.body;
  outcome->matchStart = inner.matchStart;
  return true;
}

// The file a scan reads: the caller's open descriptor, or the path opened
// here. False, with the status in `outcome`, when it cannot be.
bool OpenScannedFile(const EngineRequest& request, const OpenFileRequest* opened, const MemoryScanRequest* memory,
                     qz::platform::RandomAccessFile* file, ScanOutcome* outcome) {
  if (memory) {
    file->BorrowBytes(memory->pbData, memory->qwDataSize);
    outcome->fileSize = memory->pbData ? memory->qwDataSize : 0;
    return true;
  }
  if (opened) {
    file->Borrow(opened->hFile);
    outcome->fileSize = opened->qwSize;
    return true;
  }
  if (int err = file->Open(request.pszPath)) {
    outcome->status = kStatusCannotOpen;
    outcome->osError = static_cast<uint16_t>(err);
    return false;
  }
  if (int err = file->GetSize(&outcome->fileSize)) {
    outcome->status = kStatusReadError;
    outcome->osError = static_cast<uint16_t>(err);
    return false;
  }
  return true;
}

// CmdScanFile, with `opened` CmdScanOpenFile, with `memory` the bytes it
// holds in place of any file, with `full_name` also the name of a
// signature's finding whole, of an object in `containers`.
uint16_t ScanFile(EngineState* state, EngineRequest* request, const OpenFileRequest* opened = nullptr,
                  const uint8_t** full_name = nullptr, std::span<const uint8_t> containers = {},
                  const MemoryScanRequest* memory = nullptr) {
  if (full_name) *full_name = nullptr;
  if (!state || !request || !request->pszPath) return kResultBadRequest;
  ClearAnswer(request);
  const bool macros_removed = TakeMacrosRemoved(state, request->pszPath);
  FileChecks checks(*request);
  const bool look_inside = (request->wFlags & kScanPacked) != 0;
  EmbeddedProgramFinder finder;
  ScanOutcome outcome;
  qz::platform::RandomAccessFile file;
  // The scan's own matcher, for the file and the objects inside it.
  std::optional<MatcherPool::Lease> lease;
  Matcher* matcher = nullptr;
  try {
    lease.emplace(&state->matchers);
    matcher = lease->get();
    if (OpenScannedFile(*request, opened, memory, &file, &outcome)) {
      matcher->Scan(file, outcome.fileSize, &outcome,
                    {.checks = &checks, .finder = look_inside ? &finder : nullptr}, containers);
    }
  } catch (const std::bad_alloc&) {
    // Not scanned completely, and never reported as clean.
    outcome = ScanOutcome{};
    outcome.status = kStatusReadError;
    outcome.osError = qz::platform::kErrNotEnoughMemory;
  }
  request->wStatus = outcome.status;
  request->wOsError = outcome.osError;
  if (outcome.status == kStatusCannotOpen && outcome.osError == qz::platform::kErrAccessDenied) {
    request->dwWarnings |= kWarnAccessDenied;
  }
  const Definitions& defs = state->definitions;
  // A remnant signature's match is no finding, only its warning.
  if (outcome.found && (defs.detections[outcome.detection].flags & vdf::kDetectionRemnant)) {
    outcome.found = false;
    request->dwWarnings |= kWarnDestroyed;
  }
  const bool inside =
      look_inside && !outcome.found && outcome.status == kStatusOk &&
      FindInside(state, matcher, request, file, checks.packed_program(), finder, containers, &outcome) &&
      !matcher->OnAllowList(file, &outcome);
  // The checks judge only a file read whole.
  if (outcome.status == kStatusOk) {
    TakeCheckAnswer(checks.answer(), outcome.found, request);
    if (macros_removed && !(request->dwInfo & kInfoMacros)) request->dwInfo |= kInfoMacrosDeleted;
  }
  if (!outcome.found) return outcome.status;
  const vdf::Detection& detection = defs.detections[outcome.detection];
  request->fFound = 1;
  const uint8_t* name = defs.names[outcome.detection];
  CopyDetectionName(std::string_view(reinterpret_cast<const char*>(name + 1), name[0]), request->szDetection);
  if (full_name) *full_name = name;
  request->wDetectionType = detection.type;
  // What only the unpacked or embedded program holds cannot be cut out of
  // the file as it stands.
  std::vector<Piece> plan;
  request->wRepairable = !inside && PlanFinding(defs, outcome, &plan) ? 1 : 0;
  if (detection.flags & vdf::kDetectionSuspicious) request->dwWarnings |= kWarnMacroVirus;
  TraceFinding(*state, outcome, inside, request);
  return outcome.status;
}

// CmdScanOpenFileNamed: hFile -1 opens pszPath.
uint16_t ScanNamed(EngineState* state, NamedOpenFileRequest* named, std::span<const uint8_t> containers = {}) {
  return ScanFile(state, &named->opened.request, named->opened.hFile >= 0 ? &named->opened : nullptr,
                  &named->pbDetection, containers);
}

// With the flag that deletes all macros, a suspicious macro is removed from
// the document; every other finding is repaired by its signature's recipe.
uint16_t Repair(EngineState* state, EngineRequest* request) {
  const MatcherPool::Lease matcher(&state->matchers);
  if (request->wFlags & kScanMacroDeleteAll) {
    if (const auto status = RemoveSuspiciousMacros(matcher.get(), state->callback, request)) {
      if (*status == kStatusOk) {
        request->dwInfo |= kInfoMacrosDeleted;
        SetMacrosRemoved(state, request->pszPath);
      }
      return *status;
    }
  }
  return qze::RepairFile(state->definitions, matcher.get(), state->callback, request);
}

uint16_t RepairFile(EngineState* state, EngineRequest* request) {
  if (!state || !request || !request->pszPath) return kResultBadRequest;
  SetMacrosRemoved(state, L"");
  try {
    request->wStatus = Repair(state, request);
  } catch (const std::bad_alloc&) {
    request->wStatus = kStatusReadError;
    request->wOsError = qz::platform::kErrNotEnoughMemory;
  }
  return request->wStatus;
}

uint16_t ListVirusNames(EngineState* state, VirusNameList* list) {
  if (!state || !list) return kResultBadRequest;
  // Made at the first listing: a scan never needs the list, and for a set of
  // millions of hashes it would take as much memory as their records.
  std::call_once(state->virusNamesMade, [state] {
    const Definitions& defs = state->definitions;
    std::vector<const uint8_t*> names;  // a throw leaves the list unmade
    for (size_t i = 0; i < defs.names.size(); ++i) {
      if (!(defs.detections[i].flags & vdf::kDetectionKnownBoot)) names.push_back(defs.names[i]);
    }
    state->virusNames = std::move(names);
  });
  list->dwCount = static_cast<uint32_t>(state->virusNames.size());
  list->ppNames = state->virusNames.data();
  return kResultOk;
}

uint16_t ListExtensions(EngineState* state, ExtensionList* list) {
  if (!state || !list) return kResultBadRequest;
  list->wCount = state->definitions.extensionCount;
  list->pEntries = state->definitions.extensions;
  return kResultOk;
}

uint16_t HardDiskCount(uint8_t* count) {
  if (!count) return kResultBadRequest;
  *count = static_cast<uint8_t>(HardDisks().size());
  return kResultOk;
}

// There is no resident memory to search on this platform: nothing is found.
uint16_t ScanMemory(MemoryRequest* request) {
  if (!request) return kResultBadRequest;
  request->fFound = 0;
  return kResultOk;
}

bool ContainersValid(const ContainedOpenFileRequest& contained) {
  return contained.dwContainers <= kMaxContainerChain && (contained.dwContainers == 0 || contained.pbContainers);
}

uint16_t Dispatch(void* context, void* record, uint32_t command) {
  EngineState* state = StateOf(context);
  switch (command) {
    case CmdContextSize: return kContextSize;
    case CmdInit: return Init(context, static_cast<EngineInitRequest*>(record));
    case CmdScanFile: return ScanFile(state, static_cast<EngineRequest*>(record));
    case CmdScanOpenFile: {
      auto* opened = static_cast<OpenFileRequest*>(record);
      return opened ? ScanFile(state, &opened->request, opened) : kResultBadRequest;
    }
    case CmdScanOpenFileNamed: {
      auto* named = static_cast<NamedOpenFileRequest*>(record);
      return named ? ScanNamed(state, named) : kResultBadRequest;
    }
    case CmdScanOpenFileContained: {
      auto* contained = static_cast<ContainedOpenFileRequest*>(record);
      if (!contained || !ContainersValid(*contained)) return kResultBadRequest;
      return ScanNamed(state, &contained->named, {contained->pbContainers, contained->dwContainers});
    }
    case CmdScanMemoryContained: {
      auto* memory = static_cast<MemoryScanRequest*>(record);
      if (!memory || (!memory->pbData && memory->qwDataSize != 0)) return kResultBadRequest;
      ContainedOpenFileRequest& contained = memory->contained;
      if (!ContainersValid(contained)) return kResultBadRequest;
      return ScanFile(state, &contained.named.opened.request, nullptr, &contained.named.pbDetection,
                      {contained.pbContainers, contained.dwContainers}, memory);
    }
    case CmdRepairFile: return RepairFile(state, static_cast<EngineRequest*>(record));
    case CmdCheckBoot:
    case CmdRepairBoot: {
      auto* request = static_cast<BootRequest*>(record);
      if (!state || !request) return kResultBadRequest;
      return command == CmdCheckBoot ? CheckBootRecord(state->definitions, request)
                                     : RepairBootRecord(state->definitions, request);
    }
    case CmdScanMemory: return ScanMemory(static_cast<MemoryRequest*>(record));
    case CmdHardDiskCount: return HardDiskCount(static_cast<uint8_t*>(record));
    case CmdListVirusNames: return ListVirusNames(state, static_cast<VirusNameList*>(record));
    case CmdListExtensions: return ListExtensions(state, static_cast<ExtensionList*>(record));
    case CmdSetDebugBits:
      if (!state) return kResultBadRequest;
      state->debugBits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
      return kResultOk;
    case CmdShutdown:
      if (context) Shutdown(context);
      return kResultOk;
    default: return kResultNotSupported;
  }
}

}  // namespace
}  // namespace qze

extern "C" __attribute__((visibility("default"))) uint16_t QzeProc(void* context, void* record,
                                                                   uint32_t command) noexcept;
static_assert(std::is_convertible_v<decltype(&QzeProc), qze::QzeProcFunction>);

extern "C" __attribute__((visibility("default"))) uint16_t QzeProc(void* context, void* record,
                                                                   uint32_t command) noexcept {
  try {
    return qze::Dispatch(context, record, command);
  } catch (const std::bad_alloc&) {
    return command == qze::CmdInit ? qze::kInitOutOfMemory : qze::kResultBadRequest;
  } catch (...) {
    return qze::kResultBadRequest;
  }
}
