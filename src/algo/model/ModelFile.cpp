// ModelFile.cpp: sealing and opening model files (zlib, OpenSSL envelopes,
// base64 text through the stream layer).
#include "algo/model/ModelFile.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "algo/model/ModelKeys.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/http/HTTPText.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/IOHandle.h"

namespace {

// Step size for three jobs: how far the deflate output grows per pass, the size of the inflate
// buffer, and how much of a model file is read at once.
constexpr std::size_t kChunk = 4096;
// The AES block is 16 bytes as well, so this value also serves as the padding room and as the
// block length that ciphertext is checked against.
constexpr int kIvSize = 16;
const char kBase64Symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// These three deleters let the functions below return early at any step without leaking an OpenSSL
// object.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Extends the output by one chunk per pass and trims it to what zlib wrote. A result of 4196 bytes
// takes two passes: the first fills 4096 and returns Z_OK, the second adds 100 and returns
// Z_STREAM_END.
bool deflateText(const std::string& text, std::vector<unsigned char>& out) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  int ret;
  do {
    std::size_t at = out.size();
    out.resize(at + kChunk);
    // Set afresh on each pass, because the resize may have moved the buffer.
    z.next_out = out.data() + at;
    z.avail_out = kChunk;
    ret = deflate(&z, Z_FINISH);
    out.resize(at + kChunk - z.avail_out);
  } while (ret == Z_OK);
  deflateEnd(&z);
  return ret == Z_STREAM_END;
}

// Only a stream that reaches its end counts: a file cut short, or bytes that
// decrypted to noise, must not pass as a shorter model.
bool inflateBytes(const unsigned char* data, std::size_t size, std::string& out, std::string& why) {
  // The caller must pass an empty `why`, since the return value tests it. Output is appended, so
  // after a failure `out` may hold part of a payload.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    why = "zlib cannot start";
    return false;
  }
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  unsigned char buf[kChunk];
  int ret;
  do {
    z.next_out = buf;
    z.avail_out = kChunk;
    ret = inflate(&z, Z_NO_FLUSH);
    if (ret == Z_OK || ret == Z_STREAM_END) {
      out.append(reinterpret_cast<char*>(buf), kChunk - z.avail_out);
      // Checked after every chunk, so a small file that expands enormously is stopped at most 4096
      // bytes past the limit.
      if (out.size() > kMaxModelPayload) {
        inflateEnd(&z);
        why = "the payload inflates past " + std::to_string(kMaxModelPayload >> 20) + " MiB";
        return false;
      }
    }
  } while (ret == Z_OK);
  if (ret != Z_STREAM_END)
    why = std::string("the payload does not inflate: ") +
          (ret == Z_BUF_ERROR ? "the compressed stream ends early" : z.msg ? z.msg : "zlib error " + std::to_string(ret));
  else if (z.avail_in != 0)
    why = "bytes follow the end of the compressed payload";
  inflateEnd(&z);
  return ret == Z_STREAM_END && why.empty();
}

// Builds the layout that openEnvelope reads: a 4-byte key length, the sealed session key, the
// 16-byte IV, then the AES-128-CBC body.
bool sealEnvelope(const std::vector<unsigned char>& plain, std::vector<unsigned char>& envelope) {
  std::span<const unsigned char> der = modelSealingCertificate();
  // d2i_X509 advances the pointer it is given, so it gets a copy.
  const unsigned char* p = der.data();
  CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return false;
  KeyPtr key(X509_get_pubkey(cert.get()));
  if (!key) return false;
  const int keySize = EVP_PKEY_get_size(key.get());
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || keySize <= 0) return false;
  // The second kIvSize is room for the padding, which adds 1 to 16 bytes. With a 256-byte key and
  // 100 plain bytes, 392 bytes are reserved; the body takes 112, and the final resize leaves 388.
  envelope.assign(4 + keySize + kIvSize + kIvSize + plain.size(), 0);
  // Lowest byte first whatever the host's byte order, so 256 is stored as 00 01 00 00.
  for (int i = 0; i < 4; ++i) envelope[i] = static_cast<unsigned char>(keySize >> (8 * i));
  unsigned char* sealedKey = envelope.data() + 4;
  unsigned char* iv = sealedKey + keySize;
  unsigned char* body = iv + kIvSize;
  int sealedKeyLen = 0;
  EVP_PKEY* keys[1] = {key.get()};
  // Generates the session key and IV and writes both straight into the envelope. The sealed length
  // must equal keySize, because the positions of the IV and body were computed from it.
  if (EVP_SealInit(ctx.get(), EVP_aes_128_cbc(), &sealedKey, &sealedKeyLen, iv, keys, 1) != 1 ||
      sealedKeyLen != keySize)
    return false;
  int n = 0, last = 0;
  if (EVP_EncryptUpdate(ctx.get(), body, &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_SealFinal(ctx.get(), body + n, &last) != 1)
    return false;
  envelope.resize(4 + keySize + kIvSize + n + last);
  return true;
}

// Undoes sealEnvelope and inflates the result. Each length taken from the file is checked before a
// pointer or size is derived from it.
bool openEnvelope(const std::vector<unsigned char>& envelope, std::string& payload, std::string& why) {
  if (envelope.size() < 4) {
    why = "the envelope holds " + std::to_string(envelope.size()) + " bytes, fewer than its key length field";
    return false;
  }
  std::int32_t k = 0;
  for (int i = 0; i < 4; ++i) k |= static_cast<std::int32_t>(envelope[i]) << (8 * i);
  // The sign test has to come first: a length of -1 converted to size_t and increased by 16 wraps
  // to 15 and would pass the second test. For a 256-byte key the envelope needs at least 276 bytes
  // to get past this point.
  if (k < 0 || envelope.size() - 4 < static_cast<std::size_t>(k) + kIvSize) {
    why = "the envelope of " + std::to_string(envelope.size()) + " bytes cannot hold a sealed key of " +
          std::to_string(k) + " bytes and its IV";
    return false;
  }
  std::span<const unsigned char> der = modelOpeningKey();
  const unsigned char* p = der.data();
  KeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!key || !ctx) {
    why = "the built-in key does not load";
    return false;
  }
  if (k != EVP_PKEY_get_size(key.get())) {
    why = "the sealed key has " + std::to_string(k) + " bytes, not the " +
          std::to_string(EVP_PKEY_get_size(key.get())) + " of the built-in key";
    return false;
  }
  const unsigned char* sealedKey = envelope.data() + 4;
  const unsigned char* iv = sealedKey + k;
  const unsigned char* body = iv + kIvSize;
  const std::size_t bodyLen = envelope.size() - 4 - k - kIvSize;
  // Padded CBC output is never empty and always fills whole blocks: 112 bytes pass, 100 do not.
  // The upper bound keeps the length within the int that EVP_DecryptUpdate takes.
  if (bodyLen == 0 || bodyLen % kIvSize != 0 || bodyLen > static_cast<std::size_t>(INT32_MAX) - kIvSize) {
    why = "the ciphertext holds " + std::to_string(bodyLen) + " bytes, no whole number of AES blocks";
    return false;
  }
  if (EVP_OpenInit(ctx.get(), EVP_aes_128_cbc(), sealedKey, k, iv, key.get()) != 1) {
    why = "the session key does not open with the built-in key (damage, or a file of another key pair)";
    return false;
  }
  // One block more than the ciphertext, as EVP_DecryptUpdate may need that much room beyond its
  // input length.
  std::vector<unsigned char> plain(bodyLen + kIvSize);
  int n = 0, last = 0;
  // The final step checks just the padding, which noise can match by chance; the zlib header and
  // checksum then give inflateBytes a second test.
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &n, body, static_cast<int>(bodyLen)) != 1 ||
      EVP_OpenFinal(ctx.get(), plain.data() + n, &last) != 1) {
    why = "the payload does not decrypt (damage, or a file of another key pair)";
    return false;
  }
  // n + last is the length without padding, such as 100 for a 112-byte body.
  return inflateBytes(plain.data(), static_cast<std::size_t>(n + last), payload, why);
}

// Where `text` is not base64 as the writer puts it (lines of the standard
// alphabet, "=" only as the padding at the very end, a whole number of
// 4-character groups): the line and byte, or an empty text when it is.
std::string base64Fault(const std::string& text, int firstLine) {
  // Symbols and padding are counted across the whole text, so line lengths do not matter. The line
  // number starts at firstLine so that messages point into the file, header lines included.
  std::size_t symbols = 0, padding = 0;
  int line = firstLine;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
      continue;
    }
    // A carriage return is accepted just before a newline; elsewhere it is reported as a foreign
    // character.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
    auto at = [&] { return "line " + std::to_string(line) + " column " + std::to_string(column); };
    // Once padding has been seen, a further symbol fails this test and lands in the third branch,
    // as does a third "=".
    if (symbol && padding == 0) {
      ++symbols;
    } else if (c == '=' && padding < 2) {
      ++padding;
    } else if (symbol || c == '=') {
      return at() + ": base64 text after its \"=\" padding";
    } else {
      return at() + ": " + quotedField(text.substr(i, 1)) + " is no base64 character";
    }
  }
  // "QUI=" gives 3 + 1 = 4 and passes; "QUJDR" gives 5 and is reported. Empty text counts 0 and
  // has no fault here.
  if ((symbols + padding) % 4 != 0)
    return "the base64 text holds " + std::to_string(symbols + padding) +
           " characters, no whole number of 4-character groups (a line lost or cut?)";
  return {};
}

void decodeFailure(const std::string& path, const std::string& why) {
  std::fputs(lookupErrorFormat("Failed to decode model data\n"), stderr);
  std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
}

}  // namespace

// Deflates, seals and base64-encodes the payload before opening the output, so an encoding failure
// leaves the file at `path` untouched. Each header line must start with "#", or openModelText will
// take it for the start of the payload.
bool saveModelFile(const std::string& path, const std::string& header, const std::string& payload) {
  std::vector<unsigned char> compressed, envelope;
  if (!deflateText(payload, compressed) || !sealEnvelope(compressed, envelope)) {
    std::fputs(lookupErrorFormat("Failed to encode model data\n"), stderr);
    return false;
  }
  const std::string text = base64Encode(envelope.data(), static_cast<int>(envelope.size()), false);
  std::unique_ptr<IOHandle> out = openIOHandle(path.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, lookupErrorFormat("Failed to create model file %s: %s\n"), path.c_str(),
                 std::strerror(errno));
    return false;
  }
  bool ok = header.empty() ||
            out->write(header.data(), header.size()) == static_cast<ssize_t>(header.size());
  // Without this newline the base64 text would continue the last header line and be read back as
  // header. A header saved as "#a" therefore loads as "#a\n".
  if (ok && !header.empty() && header.back() != '\n') ok = out->write("\n", 1) >= 1;
  if (ok) ok = out->write(text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // A write stream may keep bytes until it is closed, so the close is a write too.
  if (!ok || out->close() != 0) {
    std::fprintf(stderr, lookupErrorFormat("Failed to write to model file %s: %s\n"), path.c_str(),
                 out->error_text());
    out->close();
    return false;
  }
  return true;
}

// Reads the whole file into memory and leaves the parsing to openModelText.
bool loadModelFile(const std::string& path, std::string& header, std::string& payload) {
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  if (!in) {
    std::fprintf(stderr, lookupErrorFormat("Failed to open model file %s: %s\n"), path.c_str(),
                 openFailureText(path).c_str());
    return false;
  }
  std::string text;
  char buf[kChunk];
  for (;;) {
    ssize_t got = in->read(buf, kChunk);
    if (got < 0) {
      std::fprintf(stderr, lookupErrorFormat("Failed to read model file %s: %s\n"), path.c_str(),
                   in->error_text());
      in->close();
      return false;
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
    // Applies to the file's text, header included; inflateBytes applies the same limit again to
    // the inflated payload.
    if (text.size() > kMaxModelPayload) {
      in->close();
      decodeFailure(path, "the file is larger than " + std::to_string(kMaxModelPayload >> 20) + " MiB");
      return false;
    }
  }
  in->close();
  return openModelText(text, path, header, payload);
}

// Splits off the header, decodes the rest and opens the envelope. Both outputs are appended to,
// not replaced. On failure `payload` is unchanged, but `header` may already have gained lines.
bool openModelText(const std::string& fileText, const std::string& path, std::string& header,
                   std::string& payload) {
  // "#" lines are header only before the first payload line.
  std::string text;
  int firstPayloadLine = 1;
  for (std::size_t at = 0; at < fileText.size();) {
    std::size_t nl = fileText.find('\n', at);
    nl = nl == std::string::npos ? fileText.size() : nl + 1;
    if (text.empty() && fileText[at] == '#') {
      header.append(fileText, at, nl - at);
      ++firstPayloadLine;
    } else {
      // Everything from here on is taken in one piece, because a raw envelope may contain newline
      // or "#" bytes of its own.
      text.append(fileText, at, fileText.size() - at);
      break;
    }
    at = nl;
  }

  std::vector<unsigned char> envelope;
  const int decoded = base64Decode(text, envelope);
  // Text meant as base64 (read in part, or opening with base64 characters,
  // which a raw envelope, led by its key length 256 as 00 01 00 00, never
  // does) but damaged is refused as such, not read as a shorter or a raw
  // envelope; only text that is no base64 at all is the envelope itself.
  const bool meantAsBase64 = decoded >= 1 || (text.size() >= 4 && text.find_first_not_of(kBase64Symbols) >= 4);
  // Text made up wholly of base64 symbols is checked too: find_first_not_of then returns npos,
  // which is larger than 4.
  const std::string fault = meantAsBase64 ? base64Fault(text, firstPayloadLine) : std::string();
  if (!fault.empty()) {
    decodeFailure(path, fault);
    return false;
  }
  if (decoded >= 1)
    envelope.resize(static_cast<std::size_t>(decoded));
  else
    envelope.assign(text.begin(), text.end());
  // Opened into a local string, so a payload that fails halfway through inflating never reaches
  // the caller.
  std::string plain, why;
  if (!openEnvelope(envelope, plain, why)) {
    decodeFailure(path, why);
    return false;
  }
  payload += plain;
  return true;
}
