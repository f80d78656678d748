/*
 * Checks three kinds of signature with OpenSSL: an RSA signature of an MD5, an RSA-PSS signature
 * of a content list, and detached PKCS #7 signatures from a side file. The first two share the
 * path from decimal key text and signature digits to big numbers; the third hands the work to a
 * certificate store. The public checks answer with an empty string on success and a reason
 * otherwise, so a caller must test for emptiness. OpenSSL objects are held by unique_ptr with the
 * deleters below, which lets the many early returns free them.
 */
#include "compiler/container_signature.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/signature_lines.h"

namespace qze::compiler {
namespace {

// The published modulus; see PublishedKey.
constexpr char kPublishedModulus[] =
    "118640995551645342603070001658453189751527774412027743746599405743243142607464144767361060640655844749760788"
    "890022283424922762488917565551002467771109669598189410434699034532232228621591089508178591428456220796841621"
    "637175567590476666928698770143328137383952820383197532047771780196576957695822641224262693037";
constexpr char kPublishedExponent[] = "100001027";
// The published key of the content lists.
constexpr char kPublishedListModulus[] =
    "110888949830485454736595561066271949239289417917950476205916586974135810433227159121724968065253810558809645"
    "206184002243333205346602992339837553417406795028668299096799557343913926683783612215242053966310901051516412"
    "708572770803107343209516537005089417174191687239425078907029047027075874516216910507543078503833998653464872"
    "037984641785373922114027864813598244611972311028954150937703942166663244845939357624084685168266331921408266"
    "679234948220458053478099328484548458869717064243605586678627758760720594377033653802091016977385775154769350"
    "85469455279994113145977994084618328482151013142393373316337519977244732747977";
constexpr char kPublishedListExponent[] = "100002049";
constexpr std::string_view kListSignatureLine = "DSIG:";

// The place of a character is its value: 'a' is 0, 'A' 26, '0' 52 and '/' 63. Standard base 64
// starts with the capitals, so DecodeBase64 cannot read these digits, nor ReadDigits the PKCS #7
// text.
constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
constexpr size_t kMaxSignatureDigits = 1024;  // a 6,144-bit key
constexpr size_t kDigestBytes = 16;

// This and the next types give unique_ptr the matching OpenSSL function, since objects the library
// allocated must not go to plain delete.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Null for anything but 1 to 4,000 decimal digits, so a sign or a space is refused before OpenSSL
// reads the text. Zero passes, which is why the callers test the modulus for it themselves.
Bn Decimal(const std::string& text) {
  if (text.empty() || text.size() > 4000 || text.find_first_not_of("0123456789") != std::string::npos)
    return nullptr;
  BIGNUM* b = nullptr;
  // BN_dec2bn returns how many characters it used, so any other count than the full length is a
  // failure. The number may have been allocated by then and has to be freed.
  if (BN_dec2bn(&b, text.c_str()) != static_cast<int>(text.size())) {
    BN_free(b);
    return nullptr;
  }
  return Bn(b);
}

// The text belongs to the caller and must go back through OPENSSL_free. A failed conversion gives
// an empty string, which Decimal refuses later.
std::string ToDecimal(const BIGNUM* b) {
  char* text = BN_bn2dec(b);
  std::string out = text ? text : "";
  OPENSSL_free(text);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A signature written in the digits, the lowest first.
std::string ReadDigits(std::string_view dsig, Bn* value) {
  if (dsig.empty() || dsig.size() > kMaxSignatureDigits) return "the digital signature is missing or too long";
  value->reset(BN_new());
  if (!*value) return "out of memory";
  // Goes from the last digit, the highest, down to the first, shifting six bits each time. "ab"
  // starts with 'b' = 1 and becomes 1 * 64 + 0 = 64, while "ba" gives 1.
  for (size_t i = dsig.size(); i-- > 0;) {
    const size_t d = kDigits.find(dsig[i]);
    if (d == std::string_view::npos) return "the digital signature holds a character that is not a digit";
    if (BN_lshift(value->get(), value->get(), 6) != 1 || BN_add_word(value->get(), d) != 1) return "out of memory";
  }
  return "";
}

// Hashes `a` and `b` as one run of bytes; `b` may be empty. `out` needs room for 32 bytes.
void Sha256(std::span<const unsigned char> a, std::span<const unsigned char> b, unsigned char* out) {
  std::vector<unsigned char> joined(a.begin(), a.end());
  joined.insert(joined.end(), b.begin(), b.end());
  EVP_Digest(joined.data(), joined.size(), out, nullptr, EVP_sha256(), nullptr);
}

// Whether `value` raised to the key's exponent is an RSA-PSS encoding
// (SHA-256, MGF1 with SHA-256, any salt length) of `digest`. The
// publisher's encodings clear only the top bit of the encoded message, not
// every bit above the modulus' length, so that is all this asks of it.
bool VerifyPss(const BIGNUM* value, const unsigned char* digest, const BIGNUM* n, const BIGNUM* e) {
  constexpr size_t kHash = SHA256_DIGEST_LENGTH;
  const int modulus_bytes = BN_num_bytes(n);
  // A value of n or more is refused, as it would be a second way to write a smaller one. The
  // modulus needs at least 2 * 32 + 2 = 66 bytes, which also keeps the subtractions below from
  // wrapping.
  if (BN_cmp(value, n) >= 0 || modulus_bytes < static_cast<int>(2 * kHash + 2)) return false;
  const size_t size = static_cast<size_t>(modulus_bytes);
  Bn message(BN_new());
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  std::vector<unsigned char> em(size);
  // BN_bn2binpad keeps leading zeros, so `em` is exactly as long as the modulus and the offsets
  // below hold. A PSS encoding ends in 0xbc.
  if (!message || !ctx || BN_mod_exp(message.get(), value, e, n, ctx.get()) != 1 ||
      BN_bn2binpad(message.get(), em.data(), modulus_bytes) != modulus_bytes || em.back() != 0xbc) {
    return false;
  }
  // `em` is the masked DB, then the 32 bytes of H, then 0xbc. With a 256-byte modulus DB takes 256
  // - 32 - 1 = 223 bytes and H starts at offset 223.
  const size_t db_size = size - kHash - 1;
  const unsigned char* h = em.data() + db_size;
  // DB = maskedDB xor MGF1(H).
  std::vector<unsigned char> db(em.begin(), em.begin() + static_cast<std::ptrdiff_t>(db_size));
  // Each mask block is the SHA-256 of H and the block number as four bytes, highest first. For 223
  // bytes seven blocks are made, 224 bytes, and the inner bound leaves the last byte unused.
  for (uint32_t counter = 0; counter * kHash < db_size; ++counter) {
    const unsigned char c[4] = {static_cast<unsigned char>(counter >> 24),
                                static_cast<unsigned char>(counter >> 16), static_cast<unsigned char>(counter >> 8),
                                static_cast<unsigned char>(counter)};
    unsigned char mask[kHash];
    Sha256({h, kHash}, c, mask);
    for (size_t i = 0; i < kHash && counter * kHash + i < db_size; ++i) db[counter * kHash + i] ^= mask[i];
  }
  // The encoder clears this bit after masking, so taking the mask off can set it again. It has to
  // go before the search for the first nonzero byte.
  db[0] &= 0x7f;
  size_t one = 0;
  while (one < db_size && db[one] == 0) ++one;
  // DB is zeros, one 0x01, then the salt up to the end, so the place of the 0x01 gives the salt's
  // length. A DB of zeros alone is caught first, before the index runs past the end.
  if (one == db_size || db[one] != 0x01) return false;
  // M' = eight zero bytes, the digest, the salt; H is its digest.
  std::vector<unsigned char> prefix(8, 0);
  prefix.insert(prefix.end(), digest, digest + kHash);
  unsigned char expected[kHash];
  Sha256(prefix, {db.data() + one + 1, db_size - one - 1}, expected);
  return CRYPTO_memcmp(expected, h, kHash) == 0;
}

// The base-64 text of one signature line, decoded; empty when it is not one.
std::string DecodeBase64(std::string_view text) {
  // The size limit also keeps the length within the int that the decoder takes.
  if (text.empty() || text.size() % 4 != 0 || text.size() > kMaxSignatureFileBytes) return "";
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  // The decoder counts padding as bytes. At most two are padding; a text
  // with more is no signature, and fails as one.
  size_t padding = 0;
  // For "QQ==" the decoder reports three bytes; two are padding, so one byte is left.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) ++padding;
  if (static_cast<size_t>(n) <= padding) return "";
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string VerifyOne(std::span<const uint8_t> content, const std::string& der, X509_STORE* store) {
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
  if (!cms) return "a signature that is not PKCS #7";
  std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) return "out of memory";
  // No further certificates are passed, so the signer's own must come with the signature.
  // CMS_BINARY keeps OpenSSL from translating line ends, which would change the bytes that were
  // signed.
  if (CMS_verify(cms.get(), nullptr, store, data.get(), nullptr, CMS_BINARY) != 1) {
    // The error is only looked at, not taken off the queue; the caller clears the queue after each
    // line. A code without a reason text falls back to the general form in `text`.
    const unsigned long e = ERR_peek_last_error();
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    const char* reason = ERR_reason_error_string(e);
    return std::string("the signature does not verify (") + (reason ? reason : text) + ")";
  }
  return "";
}

// Whether the level fields of a line admit `level`: -1 when they are not
// levels, else 1 or 0.
int AdmitsLevel(std::string_view min, std::string_view max, uint32_t level) {
  // An empty field takes the open bound. Otherwise the number must fill the whole field, so
  // "230x", a sign or a value over 32 bits makes the line malformed. For level 230, a minimum of
  // "200" with no maximum admits it and "231" does not.
  const auto bound = [](std::string_view text, uint32_t open, uint32_t* value) {
    if (text.empty()) {
      *value = open;
      return true;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
  };
  uint32_t low = 0, high = 0;
  if (!bound(min, 0, &low) || !bound(max, UINT32_MAX, &high)) return -1;
  return low <= level && level <= high ? 1 : 0;
}

}  // namespace

PublisherKey PublishedKey() { return {kPublishedModulus, kPublishedExponent}; }

PublisherKey PublishedListKey() { return {kPublishedListModulus, kPublishedListExponent}; }

// `listed` is a view into `info`, set before the signature is checked. Use it only after an empty
// answer and while the text behind `info` lives.
std::string VerifyContentListSignature(std::string_view info, const PublisherKey& key, std::string_view* listed) {
  size_t at = info.starts_with(kListSignatureLine) ? 0 : info.rfind("\n" + std::string(kListSignatureLine));
  if (at == std::string_view::npos) return "the content list is not signed (no DSIG line)";
  // The match starts at the newline before the mark, and stepping over it keeps that newline in
  // the signed text. In "a:1:x\nDSIG:..." the match is at 5, so `listed` is the first six
  // characters.
  if (at > 0) ++at;
  *listed = info.substr(0, at);
  // Whatever follows the mark counts as digits once the line ends at the back are gone. More lines
  // after the signature would leave a newline inside, which ReadDigits refuses.
  std::string_view dsig = info.substr(at + kListSignatureLine.size());
  while (!dsig.empty() && (dsig.back() == '\n' || dsig.back() == '\r')) dsig.remove_suffix(1);
  const Bn n = Decimal(key.modulus), e = Decimal(key.exponent);
  if (!n || !e || BN_is_zero(n.get())) return "the publisher's key of content lists is not a key";
  Bn value;
  if (std::string why = ReadDigits(dsig, &value); !why.empty()) return "the content list's signature: " + why;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  Sha256({reinterpret_cast<const unsigned char*>(listed->data()), listed->size()}, {}, digest);
  if (!VerifyPss(value.get(), digest, n.get(), e.get())) {
    return "the content list's signature does not match the publisher's key";
  }
  return "";
}

std::string ReadPublisherKey(const std::string& setting, PublisherKey* key) {
  const size_t colon = setting.find(':');
  // Digits with a colon are read as numbers, anything else as a file name, so "123" is a file.
  // "1:2:3" splits at the first colon and fails, because "2:3" is no number.
  if (colon != std::string::npos && setting.find_first_not_of("0123456789:") == std::string::npos) {
    key->modulus = setting.substr(0, colon);
    key->exponent = setting.substr(colon + 1);
    if (!Decimal(key->modulus) || !Decimal(key->exponent)) return "the key is not MODULUS:EXPONENT in decimal";
    return "";
  }
  std::unique_ptr<BIO, BioFree> file(BIO_new_file(setting.c_str(), "r"));
  if (!file) return setting + ": cannot be opened";
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(PEM_read_bio_PUBKEY(file.get(), nullptr, nullptr, nullptr));
  // Both must start as null, which makes EVP_PKEY_get_bn_param allocate them. The failing branch
  // frees `n` for the case that only `e` could not be had.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (!pkey || EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    return setting + ": not a PEM public RSA key";
  }
  const Bn owned_n(n), owned_e(e);
  key->modulus = ToDecimal(n);
  key->exponent = ToDecimal(e);
  return "";
}

std::string VerifyHeaderSignature(std::string_view md5_hex, std::string_view dsig, const PublisherKey& key) {
  const Bn n = Decimal(key.modulus), e = Decimal(key.exponent);
  if (!n || !e || BN_is_zero(n.get())) return "the publisher's key is not a key";
  Bn value;
  if (std::string why = ReadDigits(dsig, &value); !why.empty()) return why;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return "out of memory";
  if (BN_mod_exp(value.get(), value.get(), e.get(), n.get(), ctx.get()) != 1) return "out of memory";
  // An MD5 has 16 bytes, so a longer result cannot match, and the text must have 32 characters
  // before it is indexed below. A shorter result is fine: BN_bn2binpad puts the leading zeros
  // back.
  if (BN_num_bytes(value.get()) > static_cast<int>(kDigestBytes) || md5_hex.size() != 2 * kDigestBytes) {
    return "the digital signature does not match the publisher's key";
  }
  unsigned char bytes[kDigestBytes];
  BN_bn2binpad(value.get(), bytes, kDigestBytes);
  for (size_t i = 0; i < kDigestBytes; ++i) {
    const int high = HexValue(md5_hex[2 * i]), low = HexValue(md5_hex[2 * i + 1]);
    // Bytes come highest first, as the hex text does: "0a" is 0 << 4 | 10 = 10. Capital and small
    // hex letters match alike.
    if (high < 0 || low < 0 || bytes[i] != (high << 4 | low)) {
      return "the digital signature does not match the publisher's key";
    }
  }
  return "";
}

std::string VerifyDetachedSignature(std::span<const uint8_t> content, std::string_view sign_file,
                                    const std::string& certificates) {
  if (sign_file.size() > kMaxSignatureFileBytes) return "the signature file is too large";
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return "out of memory";
  if (X509_STORE_load_file(store.get(), certificates.c_str()) != 1) {
    ERR_clear_error();
    return certificates + ": no certificate could be read";
  }
  // The certificate given is trusted as it is, even when it is an
  // intermediate; what it may sign is the publisher's business.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  // Without this CMS_verify would hold the certificates to the purpose of signing mail.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  std::string why;     // of the last line for this level that failed
  std::string others;  // a line for other levels, when there is one
  bool malformed = false;
  size_t lines = 0;
  while (!sign_file.empty()) {
    const size_t end = sign_file.find('\n');
    std::string_view line = sign_file.substr(0, end);
    sign_file = end == std::string_view::npos ? std::string_view() : sign_file.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Blank and '#' lines are not counted. The 65th other line ends the check, unless an earlier
    // one has verified by then.
    if (++lines > kMaxSignatureLines) return "the signature file holds too many lines";
    const std::vector<std::string_view> f = SplitFields(line);
    // The field count is tested first, so `f` is not indexed past its end here or in the next
    // test. A malformed line does not end the search, since a later one may still verify.
    const int admitted = f.size() == 4 ? AdmitsLevel(f[0], f[1], kSignatureFileLevel) : -1;
    if (admitted < 0 || f[2] != "pkcs7-pem") {
      malformed = true;
      continue;
    }
    if (admitted == 0) {
      if (others.empty()) others = std::string(f[0]) + " to " + std::string(f[1].empty() ? "any" : f[1]);
      continue;
    }
    const std::string der = DecodeBase64(f[3]);
    why = der.empty() ? "the signature is not base 64" : VerifyOne(content, der, store.get());
    // OpenSSL keeps its errors in a queue, so without this an old one could be given as the reason
    // for a later line.
    ERR_clear_error();
    if (why.empty()) return "";
  }
  // A signature for this level that failed tells the most, so its reason goes before malformed
  // lines, and those before lines meant for other levels.
  if (!why.empty()) return why;
  if (malformed) return "the signature file holds a line that is not a signature";
  if (!others.empty()) {
    return "the signature file holds no signature for level " + std::to_string(kSignatureFileLevel) +
           " (one for levels " + others + ")";
  }
  return "the signature file holds no signature";
}

}  // namespace qze::compiler
