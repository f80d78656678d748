// A 7-Zip header that names more pack streams or folders than it has bytes
// is turned down before libarchive reserves memory for them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "fixtures/bytes.h"
#include "fixtures/scratch_dir.h"
#include "platform/random_access_file.h"
#include "readers/seven_zip_header.h"

namespace qz {
namespace {

void Append64(std::string* s, uint64_t v) {
  test::Append32(s, static_cast<uint32_t>(v));
  test::Append32(s, static_cast<uint32_t>(v >> 32));
}

// An archive of `packed` bytes of data followed by `header`, with a start
// header whose checksum holds (or not).
std::string Archive(const std::string& header, bool startChecksumHolds = true) {
  const std::string packed(40, 'p');
  std::string tail;
  Append64(&tail, packed.size());
  Append64(&tail, header.size());
  test::Append32(&tail, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(header.data()),
                                                    static_cast<uInt>(header.size()))));
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tail.data()), 20));
  if (!startChecksumHolds) crc ^= 1;
  std::string out = "7z\xBC\xAF\x27\x1C";
  out += std::string("\x00\x04", 2);
  test::Append32(&out, crc);
  return out + tail + packed + header;
}

// A plain header: one pack stream of 40 bytes, `folders` folders (the
// number as 7-Zip writes it), one coder each.
std::string Header(const std::string& folders) {
  std::string h("\x01\x04\x06\x00\x01\x09\x28\x00\x07\x0B", 10);
  h += folders;
  h += std::string("\x00\x01\x01\x21\x00\x00\x00", 7);
  return h;
}

bool Fits(const std::string& bytes) {
  ScratchDir dir;
  WriteBytes(dir.path() / "a.7z", bytes);
  platform::RandomAccessFile file;
  EXPECT_EQ(file.Open(dir.File("a.7z")), 0);
  return qzpack::SevenZipCountsFit(file, bytes.size());
}

TEST(SevenZipHeader, CountsBeyondTheHeadersBytesAreTurnedDown) {
  const std::string program = "MZ" + std::string(3000, '\x90');
  const struct {
    const char* what;
    std::string bytes;
    bool fits;
  } cases[] = {
      {"one folder", Archive(Header("\x01")), true},
      {"18 folders in an 18-byte header", Archive(Header("\x12")), true},
      {"19 folders in an 18-byte header", Archive(Header("\x13")), false},
      // Four bytes: 0xE4 says three follow, its low bits the highest byte.
      {"67 million folders", Archive(Header(std::string("\xE4\xF8\x00\x00", 4))), false},
      {"pack streams beyond the header",
       Archive(std::string("\x01\x04\x06\x00\x81\x00\x09\x28\x00\x07\x0B\x01", 12)), false},
      {"an encoded header's own streams", Archive(std::string("\x17\x06\x00\xC1\x00\x00\x00", 7)), false},
      {"behind a program", program + Archive(Header("\x7F")), false},
      {"behind a program, the start header broken", program + Archive(Header("\x7F"), false), true},
      {"archive properties are not looked into", Archive(std::string("\x01\x02\x7F\x7F\x7F", 5)), true},
      {"a header cut short", Archive(std::string("\x01\x04\x06\x00", 4)), true},
      {"no archive", std::string(100, 'x'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Fits(c.bytes), c.fits) << c.what;
}

}  // namespace
}  // namespace qz
