#include "common/temp_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/signals.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

// A fixed table, so that the signal handler reads it without a lock or an
// allocation; a slot's path is complete before it is marked ready. It is
// zero at load (constinit), so no start writes to its 512 KB.
constexpr int kSlots = 128;
constexpr size_t kSlotPathBytes = 4096;
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> ready{false};
  char path[kSlotPathBytes] = {};
};
constinit Slot g_Slots[kSlots];

void OnTermination(int signal) {
  for (Slot& slot : g_Slots) {
    if (slot.ready.load()) unlink(slot.path);
  }
  std::signal(signal, SIG_DFL);
  raise(signal);  // delivered when the handler returns
}

}  // namespace

TempFileRegistration::TempFileRegistration(const std::wstring& path) {
  const std::string bytes = platform::EncodeName(path);
  if (bytes.size() >= kSlotPathBytes) return;
  for (int i = 0; i < kSlots; ++i) {
    bool free = false;
    if (!g_Slots[i].taken.compare_exchange_strong(free, true)) continue;
    std::memcpy(g_Slots[i].path, bytes.c_str(), bytes.size() + 1);
    g_Slots[i].ready.store(true);
    slot_ = i;
    return;
  }
}

TempFileRegistration::~TempFileRegistration() {
  if (slot_ < 0) return;
  g_Slots[slot_].ready.store(false);
  g_Slots[slot_].taken.store(false);
}

void RemoveTempFilesOnTermination() {
  platform::InstallSignalHandler(platform::kSignalTerminate, OnTermination);
  platform::InstallSignalHandler(platform::kSignalHangUp, OnTermination);
}

}  // namespace qz
