// The digital signatures that vouch for published containers and patches:
//  - the header's own signature: the MD5 of the container's archive, signed
//    with the publisher's RSA key, written in 64 digits
//    ("a".."z", "A".."Z", "0".."9", "+", "/", the lowest digit first);
//    raised to the key's exponent it is the MD5, read as a number;
//  - the content list's signature: a database's ".info" member lists its
//    other members ("name:size:SHA-256 in hex") and ends in the line
//    "DSIG:" and a signature in the same digits, an RSA-PSS signature
//    (SHA-256, MGF1 with SHA-256) of the SHA-256 of the text before that
//    line, with a second key of the publisher. A cdiff rewrites the list
//    with the rest, so the list of what it made vouches for it;
//  - a detached signature file beside it (name plus ".sign"): the line
//    "#clamsign-1.0", then lines "min level:max level:pkcs7-pem:BASE64",
//    each a detached PKCS #7 signature of the whole file, meant for the
//    verifiers whose level lies from min to max (an empty bound is open);
//    one of those lines that verifies against the trusted certificates is
//    enough, and the lines for other levels are passed over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qze::compiler {

// An RSA public key as decimal numbers.
struct PublisherKey {
  std::string modulus;
  std::string exponent;
};

// The key the published containers are signed with: the default of the
// setting that a private mirror replaces with its own.
PublisherKey PublishedKey();

// The key the published content lists are signed with: the default of a
// setting as above.
PublisherKey PublishedListKey();

// Reads a key setting: "MODULUS:EXPONENT" in decimal, or the file of a PEM
// public RSA key. Empty, or why it is not one.
std::string ReadPublisherKey(const std::string& setting, PublisherKey* key);

// Whether `dsig` is `md5_hex` signed with `key`: empty, or why not.
std::string VerifyHeaderSignature(std::string_view md5_hex, std::string_view dsig, const PublisherKey& key);

// Whether the text of a content list ends in a signature of the rest made
// with `key`: empty, or why not. `listed` receives the rest.
std::string VerifyContentListSignature(std::string_view info, const PublisherKey& key, std::string_view* listed);

// Limits on a signature file: its size and its lines.
inline constexpr size_t kMaxSignatureFileBytes = 1 << 20;
inline constexpr size_t kMaxSignatureLines = 64;

// The level this verifier answers to in a signature file: the first level
// whose signatures are written in this form. A line for newer verifiers
// may use what this one cannot check, a line for older ones what it no
// longer trusts.
inline constexpr uint32_t kSignatureFileLevel = 230;

// Whether one of the signatures of `sign_file` covers `content` and chains
// to a certificate of the PEM file `certificates` (any certificate there
// is trusted, an intermediate too): empty, or why not.
std::string VerifyDetachedSignature(std::span<const uint8_t> content, std::string_view sign_file,
                                    const std::string& certificates);

}  // namespace qze::compiler
