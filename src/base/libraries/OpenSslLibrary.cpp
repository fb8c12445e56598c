// OpenSslLibrary.cpp: the OpenSSL functions the program calls, defined here
// under their own names and bound on first call to the runtime libraries,
// opened by the sonames the build found (KESTROVA_CRYPTO_SONAME,
// KESTROVA_SSL_SONAME). Runs that neither fetch over HTTPS nor check CRAM
// digests nor open sealed model files never load them. The definitions are
// hidden: the program's calls bind to them, while the libraries, once loaded,
// keep calling each other.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/libraries/RuntimeLibrary.h"

namespace {

// Turns each OpenSSL call in the program into a lookup on first use followed by a plain indirect
// call. Each KESTROVA_BOUND line below defines one function, whose first call asks bindSymbol()
// for the address; that gets the library's handle from handleOf(), opening the library if need be,
// and looks the name up in it. The function keeps the address in its own static, so later calls
// skip all of this. The first argument of each line must name the library that exports the
// function: BIO_new_ssl, for one, comes from kSsl in spite of its prefix.
enum Library { kCrypto, kSsl };

// Whatever is not kCrypto counts as kSsl, here and in handleOf(), so a third library would need a
// case in both. During a symbol lookup this name only fills the error text; the library searched
// is the one whose handle is passed, so the two functions must keep choosing the same soname.
const char* soname(Library which) { return which == kCrypto ? KESTROVA_CRYPTO_SONAME : KESTROVA_SSL_SONAME; }

// Each library is opened once; a failed open throws, and the next call tries
// again.
void* handleOf(Library which) {
  // Each handle is a static on its own path, and a local static is initialised only when control
  // reaches it. A run that just computes digests through EVP_Digest and EVP_md5 therefore opens
  // the crypto library and does not ask for the SSL one.
  if (which == kCrypto) {
    // C++ runs this initialiser once even when several threads arrive together; the others wait
    // for it. If it throws, the static stays uninitialised, which is what makes the retry work.
    // The handle is kept for the life of the process and not closed here, because the addresses
    // held by the functions below point into the library.
    static void* const crypto = openRuntimeLibrary("OpenSSL", KESTROVA_CRYPTO_SONAME);
    return crypto;
  }
  // The SSL library depends on the crypto library, so opening it loads that one too. When the
  // dependency has the soname opened above, the loader shares a single copy whichever is opened
  // first, so an X509 made through a kCrypto function can be handed to a kSsl one.
  static void* const ssl = openRuntimeLibrary("OpenSSL", KESTROVA_SSL_SONAME);
  return ssl;
}

// For BIO_new the macro calls bindSymbol(kCrypto, "BIO_new") and casts the result to that
// function's own type. A failed open or an absent name leaves as std::runtime_error through the
// OpenSSL function itself, since none of the definitions below is noexcept. An absent name shows
// only when that function is first called, which may be well into a run, so code around a first
// call must cope with an exception as well as an error code.
void* bindSymbol(Library which, const char* name) {
  return runtimeSymbol(handleOf(which), "OpenSSL", soname(which), name);
}

}  // namespace

// HMAC is deprecated in the headers; defining it is not using it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
KESTROVA_BOUND(kCrypto, long, BIO_ctrl, (BIO * bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
KESTROVA_BOUND(kCrypto, const BIO_METHOD*, BIO_f_base64, (void), ())
KESTROVA_BOUND(kCrypto, const BIO_METHOD*, BIO_f_buffer, (void), ())
KESTROVA_BOUND(kCrypto, int, BIO_free, (BIO * a), (a))
KESTROVA_BOUND(kCrypto, void, BIO_free_all, (BIO * a), (a))
KESTROVA_BOUND(kCrypto, int, BIO_gets, (BIO * bp, char* buf, int size), (bp, buf, size))
KESTROVA_BOUND(kCrypto, BIO*, BIO_new, (const BIO_METHOD* type), (type))
KESTROVA_BOUND(kCrypto, BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))
KESTROVA_BOUND(kCrypto, BIO*, BIO_new_socket, (int sock, int closeFlag), (sock, closeFlag))
KESTROVA_BOUND(kCrypto, BIO*, BIO_pop, (BIO * b), (b))
KESTROVA_BOUND(kCrypto, BIO*, BIO_push, (BIO * b, BIO* append), (b, append))
KESTROVA_BOUND(kCrypto, int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
KESTROVA_BOUND(kCrypto, const BIO_METHOD*, BIO_s_mem, (void), ())
KESTROVA_BOUND(kCrypto, void, BIO_set_flags, (BIO * b, int flags), (b, flags))
KESTROVA_BOUND(kCrypto, int, BIO_test_flags, (const BIO* b, int flags), (b, flags))
KESTROVA_BOUND(kCrypto, int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
KESTROVA_BOUND(kCrypto, void, ERR_clear_error, (void), ())
KESTROVA_BOUND(kCrypto, void, ERR_print_errors, (BIO * bp), (bp))
KESTROVA_BOUND(kCrypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
KESTROVA_BOUND(kCrypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
KESTROVA_BOUND(kCrypto, int, EVP_DecryptUpdate,
               (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
               (ctx, out, outl, in, inl))
KESTROVA_BOUND(kCrypto, int, EVP_Digest,
               (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                ENGINE* impl),
               (data, count, md, size, type, impl))
KESTROVA_BOUND(kCrypto, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s),
               (ctx, md, s))
KESTROVA_BOUND(kCrypto, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
               (ctx, type, impl))
KESTROVA_BOUND(kCrypto, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
KESTROVA_BOUND(kCrypto, int, EVP_EncryptUpdate,
               (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
               (ctx, out, outl, in, inl))
KESTROVA_BOUND(kCrypto, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
KESTROVA_BOUND(kCrypto, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
KESTROVA_BOUND(kCrypto, int, EVP_OpenFinal, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))
KESTROVA_BOUND(kCrypto, int, EVP_OpenInit,
               (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* type, const unsigned char* ek, int ekl,
                const unsigned char* iv, EVP_PKEY* priv),
               (ctx, type, ek, ekl, iv, priv))
KESTROVA_BOUND(kCrypto, void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
KESTROVA_BOUND(kCrypto, int, EVP_PKEY_get_size, (const EVP_PKEY* pkey), (pkey))
KESTROVA_BOUND(kCrypto, int, EVP_SealFinal, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))
KESTROVA_BOUND(kCrypto, int, EVP_SealInit,
               (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* type, unsigned char** ek, int* ekl, unsigned char* iv,
                EVP_PKEY** pubk, int npubk),
               (ctx, type, ek, ekl, iv, pubk, npubk))
KESTROVA_BOUND(kCrypto, const EVP_CIPHER*, EVP_aes_128_cbc, (void), ())
KESTROVA_BOUND(kCrypto, const EVP_MD*, EVP_md5, (void), ())
KESTROVA_BOUND(kCrypto, const EVP_MD*, EVP_sha256, (void), ())
KESTROVA_BOUND(kCrypto, unsigned char*, HMAC,
               (const EVP_MD* evpMd, const void* key, int keyLen, const unsigned char* data, size_t dataLen,
                unsigned char* md, unsigned int* mdLen),
               (evpMd, key, keyLen, data, dataLen, md, mdLen))
KESTROVA_BOUND(kCrypto, int, X509_STORE_add_cert, (X509_STORE * ctx, X509* x), (ctx, x))
KESTROVA_BOUND(kCrypto, int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc),
               (param, ipasc))
KESTROVA_BOUND(kCrypto, void, X509_free, (X509 * a), (a))
KESTROVA_BOUND(kCrypto, EVP_PKEY*, X509_get_pubkey, (X509 * x), (x))
KESTROVA_BOUND(kCrypto, const char*, X509_verify_cert_error_string, (long n), (n))
KESTROVA_BOUND(kCrypto, EVP_PKEY*, d2i_AutoPrivateKey, (EVP_PKEY * *a, const unsigned char** pp, long length),
               (a, pp, length))
KESTROVA_BOUND(kCrypto, X509*, d2i_X509, (X509 * *a, const unsigned char** in, long len), (a, in, len))

KESTROVA_BOUND(kSsl, BIO*, BIO_new_ssl, (SSL_CTX * ctx, int client), (ctx, client))
KESTROVA_BOUND(kSsl, int, OPENSSL_init_ssl, (uint64_t opts, const OPENSSL_INIT_SETTINGS* settings),
               (opts, settings))
KESTROVA_BOUND(kSsl, int, SSL_CTX_add_client_CA, (SSL_CTX * ctx, X509* x), (ctx, x))
KESTROVA_BOUND(kSsl, long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
KESTROVA_BOUND(kSsl, void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
KESTROVA_BOUND(kSsl, X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx))
KESTROVA_BOUND(kSsl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
KESTROVA_BOUND(kSsl, int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
KESTROVA_BOUND(kSsl, void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
               (ctx, mode, callback))
KESTROVA_BOUND(kSsl, int, SSL_CTX_use_PrivateKey, (SSL_CTX * ctx, EVP_PKEY* pkey), (ctx, pkey))
KESTROVA_BOUND(kSsl, int, SSL_CTX_use_certificate, (SSL_CTX * ctx, X509* x), (ctx, x))
KESTROVA_BOUND(kSsl, long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
KESTROVA_BOUND(kSsl, X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
KESTROVA_BOUND(kSsl, long, SSL_get_verify_result, (const SSL* ssl), (ssl))
KESTROVA_BOUND(kSsl, int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
KESTROVA_BOUND(kSsl, void, SSL_set_hostflags, (SSL * s, unsigned int flags), (s, flags))
KESTROVA_BOUND(kSsl, const SSL_METHOD*, TLS_client_method, (void), ())
