// Members that cannot be read whole or checked are never scanned as if they
// were: a method the reader does not decode, a checksum that does not match,
// a header the walk stops at, encrypted headers and encrypted documents each
// give the warning that the member (or the archive) could not be extracted,
// and a run that finds nothing ends with 103.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"
#include "fixtures/compound_file_writer.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

constexpr int kIncomplete = 103;
constexpr char kBody[] = "QZ-TEST-UNVERIFIED-MEMBER-BODY";

std::string Virus() { return std::string("MEMBER HOST PROGRAM\n") + kBody + "\n"; }

struct MemberScan : Installation {
  fs::path temp;

  MemberScan() {
    const RunResult compiled = CompileDefinitions("version 1.0.0.1\ndate 2025-06-30\nfup 1\n", "",
                                                  std::string("W32/TestArc.A:0:*:") + HexOf(kBody) + "\n");
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
    temp = box.MakeDir("tmp");
  }
  std::string Put(const std::string& name, const std::string& content) { return box.Write(name, content).string(); }
  RunResult Scan(const std::vector<std::string>& args) {
    RunOptions options;
    options.env["TEMP"] = temp.string() + "/";
    return Run(args, options);
  }
};

std::string NotExtracted(const std::string& name) {
  return "WARNING: archive \"" + name + "\" could not be extracted.\n";
}

uint16_t Crc16Of(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// An LHA member with a level-0 header: the data stored as it is given,
// under `method` ("-lh0-" stored, "-lh1-" an old method libarchive does not
// decode). `sumDelta` damages the header's checksum.
std::string LhaMember(const std::string& method, const std::string& name, const std::string& data,
                      int sumDelta = 0) {
  std::string header = method;
  Append32(&header, static_cast<uint32_t>(data.size()));
  Append32(&header, static_cast<uint32_t>(data.size()));
  Append32(&header, 0x00210000);  // 1980-01-01 00:00
  header += '\x20';               // attribute: archive
  header += '\0';                 // level 0
  header += static_cast<char>(name.size());
  header += name;
  Append16(&header, Crc16Of(data));
  uint8_t sum = 0;
  for (unsigned char c : header) sum = static_cast<uint8_t>(sum + c);
  return std::string{static_cast<char>(header.size()), static_cast<char>(sum + sumDelta)} + header + data;
}

uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A 7-Zip archive whose header is itself packed through AES: without the
// password not even the names can be read.
std::string SevenZipWithEncryptedHeader() {
  const std::string packed(16, '\x5A');
  // kEncodedHeader, then its streams: one pack stream of 16 bytes, one
  // folder of one coder (AES-256 + SHA-256, one property byte) unpacking to 16.
  const std::string header = std::string("\x17\x06\x00\x01\x09\x10\x00", 7) +
                             std::string("\x07\x0B\x01\x00\x01\x24\x06\xF1\x07\x01\x01\x13", 12) +
                             std::string("\x0C\x10\x00\x00", 4);
  std::string start;
  Append32(&start, static_cast<uint32_t>(packed.size()));
  Append32(&start, 0);
  Append32(&start, static_cast<uint32_t>(header.size()));
  Append32(&start, 0);
  Append32(&start, Crc32Of(header));
  std::string out = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  Append32(&out, Crc32Of(start));
  return out + start + packed + header;
}

// Every copy of `from` in `bytes` replaced by `to` (of the same length).
std::string Replaced(std::string bytes, const std::string& from, const std::string& to) {
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
  }
  return bytes;
}

TEST(UnverifiedMembers, MembersNotReadWholeAreSaidAndTheWalkGoesOn) {
  MemberScan s;
  const std::string oldMethod =
      s.Put("old.lzh", LhaMember("-lh1-", "old.com", Virus()) + LhaMember("-lh0-", "next.com", Virus()) + '\0');
  const std::string badCrc =
      s.Put("crc.zip", Replaced(WriteArchive("zip", "", {{"v.com", Virus()}}, "zip:compression=store"),
                                Le32Bytes(Crc32Of(Virus())), Le32Bytes(Crc32Of(Virus()) ^ 0x01000000)));
  const std::string badHeader = s.Put(
      "cut.lzh", LhaMember("-lh0-", "first.com", Virus()) + LhaMember("-lh0-", "second.com", "clean", 1) + '\0');
  const std::string badFirstHeader = s.Put("bad.lzh", LhaMember("-lh0-", "only.com", "clean", 1) + '\0');

  RunResult r = s.Scan({"-z", "-r3", oldMethod});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(NotExtracted("old.com")), std::string::npos) << "no empty member stands for it: " << r.out;
  EXPECT_NE(r.out.find(oldMethod + " --> next.com <<<"), std::string::npos) << r.out;

  // What was decoded is still scanned: the finding stands beside the warning.
  r = s.Scan({"-z", badCrc});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(NotExtracted("v.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(badCrc + " --> v.com <<<"), std::string::npos) << r.out;

  r = s.Scan({"-z", badHeader});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(badHeader + " --> first.com <<<"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(NotExtracted("cut.lzh")), std::string::npos) << r.out;

  r = s.Scan({"-z", badFirstHeader});
  EXPECT_EQ(r.exitCode, kIncomplete) << r.out;
  EXPECT_NE(r.out.find(NotExtracted("bad.lzh")), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// The head of a binary Word document's main stream: its file information
// block's magic, version and flags (fEncrypted 0x0100), then what follows.
std::string WordStream(uint16_t flags) {
  std::string fib;
  for (uint32_t v : {0xA5ECu, 0x00C1u, 0u, 0x0409u, 0u, uint32_t{flags}}) Append16(&fib, v);
  return fib + std::string(1000, '\x44');
}

// An Excel workbook stream: its BOF record, then a FILEPASS record (RC4).
std::string EncryptedWorkbookStream() {
  std::string stream;
  Append16(&stream, 0x0809);
  Append16(&stream, 16);
  stream += std::string(16, '\0');
  Append16(&stream, 0x002F);
  Append16(&stream, 54);
  Append16(&stream, 1);  // RC4
  return stream + std::string(52, '\x5A') + std::string(500, '\x66');
}

TEST(UnverifiedMembers, EncryptedContentIsSaidAndCountedAsAWarning) {
  MemberScan s;
  const std::string word =
      s.Put("locked.doc",
            WriteCompoundFile({{"WordDocument", WordStream(0x0100)}, {"1Table", std::string(300, '\x71')}}));
  const std::string sheet = s.Put("locked.xls", WriteCompoundFile({{"Workbook", EncryptedWorkbookStream()}}));
  const std::string sevenZip = s.Put("locked.7z", SevenZipWithEncryptedHeader());
  const std::string document = s.Put(
      "locked.docx", WriteCompoundFile({{"EncryptionInfo", std::string("\x04\x00\x04\x00\x40\x00\x00\x00", 8)},
                                        {"EncryptedPackage", std::string(200, '\x33')}}));
  const std::string zip =
      s.Put("locked.zip", WriteArchive("zip", "", {{"secret.com", "clean"}}, "zip:encryption=zipcrypt", "pw"));
  const struct {
    std::string path;
    std::string warning;
  } cases[] = {
      {sevenZip, NotExtracted("locked.7z")}, {document, NotExtracted("EncryptedPackage")},
      {zip, NotExtracted("secret.com")},     {word, NotExtracted("WordDocument")},
      {sheet, NotExtracted("Workbook")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RunResult r = s.Scan({"-z", c.path});
    EXPECT_EQ(r.exitCode, kIncomplete) << r.out;
    EXPECT_EQ(r.out.find(c.warning), r.out.rfind(c.warning)) << "said once: " << r.out;
    EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    warnings:        1\n"), std::string::npos) << r.out;
  }
  // The same document without the flag is read as it is.
  const std::string open = s.Put("open.doc", WriteCompoundFile({{"WordDocument", WordStream(0x0200)}}));
  const RunResult r = s.Scan({"-z", open});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

}  // namespace
}  // namespace qz::test
