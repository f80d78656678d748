// Containers made by the tests: tar archives, a publisher's key made for a
// test, and containers signed with it the way the published ones are
// (container_signature.h), so the tests build signed containers of their
// own and configure the key as a private mirror would.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include "compiler/compile.h"
#include "compiler/container_signature.h"
#include "outside_set.h"
#include "platform/file_io.h"

namespace qz::test {

class TestPublisher {
 public:
  TestPublisher() {
    EVP_PKEY* pkey = EVP_RSA_gen(1024);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n_);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e_);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d_);
    EVP_PKEY_free(pkey);
  }
  ~TestPublisher() {
    BN_free(n_);
    BN_free(e_);
    BN_clear_free(d_);
  }
  TestPublisher(const TestPublisher&) = delete;
  TestPublisher& operator=(const TestPublisher&) = delete;

  qze::compiler::PublisherKey Key() const { return {Decimal(n_), Decimal(e_)}; }

  // The header signature of an MD5 given in hexadecimal.
  std::string Sign(const std::string& md5_hex) const {
    static const std::string kDigits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    BIGNUM* value = nullptr;
    BN_hex2bn(&value, md5_hex.c_str());
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(value, value, d_, n_, ctx);
    std::string digits;
    while (!BN_is_zero(value)) digits += kDigits[BN_div_word(value, 64)];
    BN_free(value);
    BN_CTX_free(ctx);
    return digits;
  }

 private:
  static std::string Decimal(const BIGNUM* b) {
    char* text = BN_bn2dec(b);
    std::string out(text);
    OPENSSL_free(text);
    return out;
  }
  BIGNUM* n_ = nullptr;
  BIGNUM* e_ = nullptr;
  BIGNUM* d_ = nullptr;
};

// One key for all tests of a run: making it takes a moment.
inline const TestPublisher& Publisher() {
  static const TestPublisher publisher;
  return publisher;
}

// A tar archive of `files`, gzip-compressed or not.
inline std::string TarOf(const std::vector<std::pair<std::string, std::string>>& files, bool gzip) {
  archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  if (gzip) archive_write_add_filter_gzip(a);
  std::string buffer(1 << 20, '\0');
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// `text` gzip-compressed.
inline std::string GzipOf(const std::string& text) {
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  std::string buffer(text.size() + 4096, '\0');
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(text.size()));
  archive_write_header(a, e);
  archive_write_data(a, text.data(), text.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

inline std::string Md5Hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += {kHex[out[i] >> 4], kHex[out[i] & 15]};
  return hex;
}

// A container: the 512-byte header, signed with the test key (or "X:X",
// unsigned, as an updater writes it), then `tar`. `md5` replaces the
// archive's own.
inline std::string ContainerOf(const std::string& tar, uint32_t version, const std::string& built,
                               const std::string& md5 = "", bool signed_header = true) {
  const std::string digest = md5.empty() ? Md5Hex(tar) : md5;
  const std::string fields = signed_header ? digest + ":" + Publisher().Sign(digest) : "X:X";
  std::string header =
      "ClamAV-VDB:" + built + ":" + std::to_string(version) + ":2:81:" + fields + ":builder:1624388302";
  header.resize(512, ' ');
  return header + tar;
}

struct Compiled {
  std::vector<std::string> errors;
  std::vector<std::string> report;
};

// Compiles published databases into `output` as qzvdf --clamav does.
inline Compiled CompilePublished(const std::filesystem::path& output,
                                 const std::vector<std::filesystem::path>& paths,
                                 const qze::compiler::TrustSettings& trust = {}, bool strict = false) {
  qze::compiler::CompileOptions options;
  for (const auto& p : paths) options.clamav.push_back(p.string());
  options.output = output.string();
  options.strict = strict;
  options.trust = trust;
  Compiled c;
  options.report = &c.report;
  c.errors = qze::compiler::CompileDefinitions(options);
  return c;
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::string content;
  EXPECT_EQ(qz::platform::ReadWholeFile(path.wstring(), &content), 0) << path;
  return content;
}

inline const std::filesystem::path kTestFiles = kOutside / "freshclam_testfiles";

// The certificate that issued the test containers' signing certificate, as
// their signature files carry it: trusted as given. Empty where the outside
// set is missing, so that a fixture holding an updater can be made before
// its test skips.
inline std::string IssuerOfTestSignatures(const std::filesystem::path& dir) {
  if (!std::filesystem::exists(kTestFiles / "test-1.cvd.sign")) return {};
  const std::string sign = ReadAll(kTestFiles / "test-1.cvd.sign");
  const size_t marker = sign.find("pkcs7-pem:");
  if (marker == std::string::npos) return {};
  const size_t at = marker + 10;
  const std::string base64 = sign.substr(at, sign.find('\n', at) - at);
  std::string der(base64.size(), '\0');
  der.resize(static_cast<size_t>(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                                 reinterpret_cast<const unsigned char*>(base64.data()),
                                                 static_cast<int>(base64.size()))));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS7* pkcs7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  const std::string path = (dir / "issuer.pem").string();
  FILE* out = std::fopen(path.c_str(), "w");
  for (int i = 0; pkcs7 && i < sk_X509_num(pkcs7->d.sign->cert); ++i) {
    X509* cert = sk_X509_value(pkcs7->d.sign->cert, i);
    // The issuer is the certificate that issued another one of the file.
    if (X509_check_issued(cert, sk_X509_value(pkcs7->d.sign->cert, 1 - i)) == X509_V_OK) PEM_write_X509(out, cert);
  }
  std::fclose(out);
  PKCS7_free(pkcs7);
  return path;
}

}  // namespace qz::test
