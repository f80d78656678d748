// Reads a file front to back in large chunks. For a file larger than one
// chunk a worker thread reads the following chunks while the caller is still
// matching the current one, so reading and matching do not wait for each
// other; a file of one chunk is read on the caller's thread alone, without
// any hand-over. Memory is a fixed number of chunks, whatever the file size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "platform/random_access_file.h"

namespace qze {

class ChunkReader {
 public:
  static constexpr size_t kChunkSize = 1 << 20;
  // Bytes in front of every chunk that belong to the caller, who may put
  // the end of the previous chunk there to match across the boundary.
  static constexpr size_t kMargin = 64 * 1024;

  ChunkReader();
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Starts on `file`, which stays the caller's and must stay open until End,
  // at offset `first`, and reads up to offset `end` at most: the file as
  // large as it was when the caller took its size, so bytes appended
  // meanwhile, or a device without an end, are not read.
  void Begin(const qz::platform::RandomAccessFile* file, uint64_t first, uint64_t end);
  // The next chunk with its margin in front, valid until the next call;
  // empty at the end of the file. Returns 0 or the read's system error
  // number (no chunk follows an error).
  int Next(std::span<uint8_t>* chunk);
  // Ends the file, at its end or early; the worker no longer touches the
  // file when this returns.
  void End();
  // All of the reader's memory (kMemorySize bytes), which the caller may
  // use for something else between End and the next Begin.
  static constexpr size_t kMemorySize = 2 * (kMargin + kChunkSize);
  std::span<uint8_t> Memory() const { return {memory_.get(), kMemorySize}; }

 private:
  // The worker reads one chunk while the caller matches the other: reading
  // is the faster of the two, so more chunks would only be more memory that
  // every matcher of a run takes on first use and gives back at its end.
  static constexpr int kSlots = 2;
  static constexpr size_t kSlotSize = kMargin + kChunkSize;
  static_assert(kSlots * kSlotSize == kMemorySize);
  enum class SlotState { kFree, kFilled, kHeld };
  struct Slot {
    uint8_t* data = nullptr;  // kMargin, then the chunk: in memory_
    size_t length = 0;
    int error = 0;
    SlotState state = SlotState::kFree;
  };

  // Reads the next chunk into a slot; the caller's while it reads alone,
  // the worker's while it reads ahead.
  void ReadInto(Slot* slot);
  // Hands the chunks after the first to the worker; false when it cannot run.
  bool StartAhead();
  void Work();

  // The caller's side.
  const qz::platform::RandomAccessFile* file_ = nullptr;
  bool first_ = true;   // the next chunk is the file's first
  bool ahead_ = false;  // the worker reads this file's chunks
  int consume_ = 0;     // slot of the next chunk
  int held_ = -1;       // slot given out last

  // Where reading stands: the caller's until ahead_, then the worker's.
  uint64_t offset_ = 0;
  uint64_t remaining_ = 0;

  // The slots one after the other, each chunk on a page boundary: the
  // system copies into page-aligned memory several times faster.
  static constexpr std::align_val_t kAlignment{4096};
  struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, kAlignment); }
  };
  std::unique_ptr<uint8_t[], AlignedDelete> memory_;
  Slot slots_[kSlots];
  std::thread worker_;

  // Shared with the worker, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  bool active_ = false;    // there is a file to read ahead in
  bool reading_ = false;   // a read is in progress
  bool fileDone_ = false;  // the end or an error has been read
  int fill_ = 0;           // slot filled next
};

}  // namespace qze
