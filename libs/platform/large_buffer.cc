#include "platform/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "drop_pages.h"

namespace qz::platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

LargeBuffer::~LargeBuffer() { Release(); }

void LargeBuffer::Release() {
  if (data_) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

void LargeBuffer::Discard(const uint8_t* at, size_t length) const {
  if (data_) DropPages(at, length);
}

void DropPages(const uint8_t* at, size_t length) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(at) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + length) & ~(page - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool LargeBuffer::Allocate(size_t size) {
  Release();
  if (size == 0) return true;
  const size_t mapped = (size + kHugePage - 1) & ~(kHugePage - 1);
  if (mapped < size) return false;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  // Advice only: without huge pages the buffer works the same.
  madvise(p, mapped, MADV_HUGEPAGE);
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  mapped_ = mapped;
  return true;
}

}  // namespace qz::platform
