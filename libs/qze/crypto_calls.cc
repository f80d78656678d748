// The digest functions of the crypto library that the engine calls (the
// definition file's digests, the digests of files for hash signatures),
// bound to the library at the first digest: loading it and relocating its
// symbols costs every start most of a millisecond, and a run over a file
// whose definitions are known to be whole and that hashes nothing never
// needs it. Without the library every digest fails, as it fails when memory
// runs out.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <iterator>

#include "deferred_library.h"

namespace qze {
namespace {

// The crypto library sets up its tables on first use and, when memory runs
// out half way, crashes in a later digest instead of failing it. So the
// digests the engine uses are fetched as soon as the library is loaded, and
// a library whose fetch failed is never called. The fetched digests are
// held until the engine is unloaded. The digests need no system-wide crypto
// configuration, and reading it would cost milliseconds.
struct FetchedDigests {
  ~FetchedDigests() {
    for (EVP_MD* md : digests) {
      if (md && free) free(md);
    }
  }
  EVP_MD* digests[3] = {};
  decltype(&EVP_MD_free) free = nullptr;
};
FetchedDigests g_Fetched;

bool FetchDigests(DeferredLibrary* library) {
  auto init =
      reinterpret_cast<decltype(&OPENSSL_init_crypto)>(library->FunctionWhileLoading("OPENSSL_init_crypto"));
  auto fetch = reinterpret_cast<decltype(&EVP_MD_fetch)>(library->FunctionWhileLoading("EVP_MD_fetch"));
  g_Fetched.free = reinterpret_cast<decltype(&EVP_MD_free)>(library->FunctionWhileLoading("EVP_MD_free"));
  if (!init || !fetch || !g_Fetched.free || !init(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr)) return false;
  const char* const names[] = {"MD5", "SHA1", "SHA256"};
  for (size_t i = 0; i < std::size(names); ++i) {
    g_Fetched.digests[i] = fetch(nullptr, names[i], nullptr);
    if (!g_Fetched.digests[i]) return false;
  }
  return true;
}

}  // namespace
}  // namespace qze

namespace {

qze::DeferredLibrary g_Crypto(QZE_CRYPTO_LIBRARY, qze::FetchDigests);

}  // namespace

QZE_DEFERRED_CALL(g_Crypto, const EVP_MD*, EVP_md5, nullptr, (), ())
QZE_DEFERRED_CALL(g_Crypto, const EVP_MD*, EVP_sha1, nullptr, (), ())
QZE_DEFERRED_CALL(g_Crypto, const EVP_MD*, EVP_sha256, nullptr, (), ())
QZE_DEFERRED_CALL(g_Crypto, EVP_MD_CTX*, EVP_MD_CTX_new, nullptr, (), ())
QZE_DEFERRED_RELEASE(g_Crypto, void, EVP_MD_CTX_free, void(), (EVP_MD_CTX * ctx), (ctx))
QZE_DEFERRED_CALL(g_Crypto, int, EVP_DigestInit_ex, 0, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* engine),
                  (ctx, type, engine))
QZE_DEFERRED_CALL(g_Crypto, int, EVP_DigestUpdate, 0, (EVP_MD_CTX * ctx, const void* data, size_t size),
                  (ctx, data, size))
QZE_DEFERRED_CALL(g_Crypto, int, EVP_DigestFinal_ex, 0,
                  (EVP_MD_CTX * ctx, unsigned char* digest, unsigned int* size), (ctx, digest, size))
