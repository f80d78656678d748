// Base64 decoded a character at a time (the data: URIs of HTML).
#pragma once

#include <cstdint>
#include <string>

namespace qzpack {

class Base64Decoder {
 public:
  // Takes one character of the alphabet or '=' (false for any other);
  // complete bytes are appended to *out.
  bool Feed(char c, std::string* out);
  // Appends the bytes of a last, short group ("xx" one, "xxx" two, padded
  // or not). False when the data ends inside a byte (one lone character).
  bool Finish(std::string* out);

  static bool IsBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '-' || c == '_' || c == '=';
  }

 private:
  uint32_t bits_ = 0;
  int count_ = 0;
  bool padded_ = false;
};

}  // namespace qzpack
