// Little-endian encoding of the definition file's integers. The reader never
// reads past its span: every read reports whether the bytes were there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/little_endian.h"

namespace qze {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v) { Little(v); }
  void U32(uint32_t v) { Little(v); }
  void U64(uint64_t v) { Little(v); }
  void Bytes(std::span<const uint8_t> bytes) { out_->insert(out_->end(), bytes.begin(), bytes.end()); }
  void Zeros(size_t n) { out_->insert(out_->end(), n, 0); }

 private:
  template <typename T>
  void Little(T v) {
    out_->resize(out_->size() + sizeof(T));
    qz::platform::StoreLe(out_->data() + out_->size() - sizeof(T), v);
  }
  std::vector<uint8_t>* out_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Remaining() const { return bytes_.size() - pos_; }
  size_t Position() const { return pos_; }
  bool U8(uint8_t* v) { return Little(v); }
  bool U16(uint16_t* v) { return Little(v); }
  bool U32(uint32_t* v) { return Little(v); }
  bool U64(uint64_t* v) { return Little(v); }
  bool Bytes(void* out, size_t n) {
    if (Remaining() < n) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (Remaining() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  template <typename T>
  bool Little(T* v) {
    if (Remaining() < sizeof(T)) return false;
    *v = qz::platform::LoadLe<T>(bytes_, pos_);
    pos_ += sizeof(T);
    return true;
  }
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace qze
