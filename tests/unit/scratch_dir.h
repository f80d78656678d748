// A fresh directory per test, removed with everything in it afterwards, and
// the text of the UTF-16LE files that the program writes into it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "platform/text_encoding.h"

namespace qz {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-unit-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The wide path of `name` inside the directory.
  std::wstring File(const std::string& name) const { return (path_ / name).wstring(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes of a file; empty when it cannot be read.
inline std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  platform::ReadWholeFile(path, &bytes);
  return bytes;
}

// The text of a UTF-16LE file the program wrote (a report file).
inline std::wstring ReadUtf16File(const std::wstring& path) { return platform::DecodeUtf16LE(ReadBytes(path)); }

}  // namespace qz
