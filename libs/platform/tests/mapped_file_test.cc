// Which files are mapped in place, and that a mapping reads what the file
// holds after its pages are handed back.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/scratch_dir.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "platform/text_encoding.h"

namespace qz::platform {
namespace {

class MappedFiles : public ::testing::Test {
 protected:
  std::wstring Make(const std::string& name, const std::string& bytes, mode_t mode) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
    return DecodeName(path);
  }
  ScratchDir scratch_;
  const std::string dir_ = scratch_.path().string();
};

TEST_F(MappedFiles, OnlyFilesNoOneElseCanChangeAreMapped) {
  struct Case {
    const char* name;
    mode_t mode;
    bool mapped;
  };
  const Case cases[] = {
      {"own", 0644, true},
      {"read-only", 0400, true},
      {"group-writable", 0664, false},
      {"world-writable", 0646, false},
  };
  for (const auto& c : cases) {
    File file;
    ASSERT_EQ(OpenForRead(Make(c.name, "data", c.mode), &file), 0) << c.name;
    EXPECT_EQ(MayMapInPlace(&file), c.mapped) << c.name;
  }
  File directory;
  if (OpenForRead(DecodeName(dir_), &directory) == 0) {
    EXPECT_FALSE(MayMapInPlace(&directory));
  }
}

TEST_F(MappedFiles, ReadsTheFileAgainAfterItsPagesAreHandedBack) {
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  File file;
  ASSERT_EQ(OpenForRead(Make("big", bytes, 0644), &file), 0);
  MappedFile mapping;
  ASSERT_EQ(mapping.Map(&file, bytes.size()), 0);
  file.Close();
  ASSERT_EQ(mapping.size(), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()), mapping.size()), bytes);
  mapping.Release(mapping.data() + 100, mapping.size() - 200);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()), mapping.size()), bytes);
}

// A mapped file that is rewritten or cut in place (by another process, as
// `cp` over it does) keeps reading as it was mapped, every page of it, and
// never faults.
TEST_F(MappedFiles, AFileChangedInPlaceReadsAsItWasMapped) {
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  const struct {
    const char* name;
    const char* change;  // a shell redirection onto the file
  } cases[] = {
      {"cut", "printf x >"},
      {"rewritten at its size", "printf yyyy 1<>"},
  };
  for (const auto& c : cases) {
    const std::wstring path = Make(c.name, bytes, 0644);
    File file;
    ASSERT_EQ(OpenForRead(path, &file), 0) << c.name;
    MappedFile mapping;
    ASSERT_EQ(mapping.Map(&file, bytes.size()), 0) << c.name;
    file.Close();
    EXPECT_EQ(mapping.data()[5], static_cast<uint8_t>(bytes[5]));
    const std::string command = std::string(c.change) + " '" + EncodeName(path) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
    std::ifstream changed(EncodeName(path), std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(changed)), std::istreambuf_iterator<char>());
    ASSERT_NE(now, bytes) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()), mapping.size()), bytes) << c.name;
    mapping.Release(mapping.data(), mapping.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()), mapping.size()), bytes) << c.name;
  }
}

}  // namespace
}  // namespace qz::platform
