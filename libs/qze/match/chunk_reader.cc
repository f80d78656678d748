/*
 * Delivers a range of a file chunk by chunk, alternating between two slots once a worker reads
 * ahead. Begin sets the range, Next hands out chunks until an empty one or an error, and End must
 * come before the next Begin. The slot states, changed under the mutex, pass the buffers between
 * the threads.
 */
#include "match/chunk_reader.h"

#include <system_error>

#include "platform/worker_thread.h"

namespace qze {

ChunkReader::ChunkReader() {
  memory_.reset(static_cast<uint8_t*>(::operator new[](kMemorySize, kAlignment)));
  for (int i = 0; i < kSlots; ++i) slots_[i].data = memory_.get() + i * kSlotSize;
}

ChunkReader::~ChunkReader() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void ChunkReader::Begin(const qz::platform::RandomAccessFile* file, uint64_t first, uint64_t end) {
  file_ = file;
  offset_ = first;
  remaining_ = end > first ? end - first : 0;
  first_ = true;
  ahead_ = false;
  held_ = -1;
}

void ChunkReader::ReadInto(Slot* slot) {
  const size_t want = remaining_ < kChunkSize ? static_cast<size_t>(remaining_) : kChunkSize;
  slot->length = 0;
  // A short read moves on by what arrived, and the next call continues from there.
  slot->error = want > 0 ? file_->ReadAt(offset_, slot->data + kMargin, want, &slot->length) : 0;
  offset_ += slot->length;
  remaining_ -= slot->length;
}

bool ChunkReader::StartAhead() {
  if (!worker_.joinable()) {
    try {
      worker_ = qz::platform::StartWorkerThread([this] { Work(); });
    } catch (const std::system_error&) {
      return false;  // read on the caller's thread instead
    }
  }
  {
    std::lock_guard lock(mutex_);
    // The caller holds slot 0 with the first chunk.
    slots_[0].state = SlotState::kHeld;
    fill_ = 1;
    fileDone_ = false;
    active_ = true;
  }
  changed_.notify_all();
  ahead_ = true;
  held_ = 0;
  consume_ = 1;
  return true;
}

int ChunkReader::Next(std::span<uint8_t>* chunk) {
  *chunk = {};
  if (!ahead_) {
    Slot& slot = slots_[0];
    ReadInto(&slot);
    if (slot.error) return slot.error;
    *chunk = {slot.data + kMargin, slot.length};
    if (first_ && slot.length == kChunkSize && remaining_ > 0) StartAhead();
    first_ = false;
    return 0;
  }
  std::unique_lock lock(mutex_);
  // Giving back the slot handed out last lets the worker overwrite it, which is why a chunk is
  // valid only until the next call.
  if (held_ >= 0) slots_[held_].state = SlotState::kFree;
  changed_.notify_all();
  // Once the end or an error has been handed out, nothing fills another slot, so a further call
  // would wait without end.
  changed_.wait(lock, [&] { return slots_[consume_].state == SlotState::kFilled; });
  Slot& slot = slots_[consume_];
  slot.state = SlotState::kHeld;
  held_ = consume_;
  consume_ = (consume_ + 1) % kSlots;
  if (slot.error) return slot.error;
  *chunk = {slot.data + kMargin, slot.length};
  return 0;
}

void ChunkReader::End() {
  if (ahead_) {
    std::unique_lock lock(mutex_);
    active_ = false;
    // With active_ false no new read can start; waiting for the current one lets the caller close
    // the file or reuse the memory.
    changed_.wait(lock, [&] { return !reading_; });
    for (Slot& slot : slots_) slot.state = SlotState::kFree;
  }
  ahead_ = false;
  file_ = nullptr;
}

void ChunkReader::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock,
                  [&] { return quit_ || (active_ && !fileDone_ && slots_[fill_].state == SlotState::kFree); });
    if (quit_) return;
    Slot& slot = slots_[fill_];
    // The read runs without the lock. The slot still says kFree meanwhile, so Next keeps waiting,
    // and reading_ makes End wait too.
    reading_ = true;
    lock.unlock();
    ReadInto(&slot);
    lock.lock();
    reading_ = false;
    slot.state = SlotState::kFilled;
    fileDone_ = slot.error != 0 || slot.length == 0;
    fill_ = (fill_ + 1) % kSlots;
    changed_.notify_all();
  }
}

}  // namespace qze
