// ModelFile.h: the model-file codec. A model file is "#" header lines that a
// person can read, then the payload (the model's JSON text) deflated as a
// zlib stream, sealed with AES-128-CBC under a fresh session key that is
// itself sealed with the built-in RSA key (PKCS #1 v1.5), and written as
// base64 in lines of 64 characters. The envelope before base64:
//   int32 K (little-endian, the RSA key size in bytes) | K bytes sealed
//   session key | 16-byte IV | ciphertext (PKCS #7 padded).
// Files open only in builds that share the key pair (algo/model/ModelKeys.h).
//
// Both functions are re-entrant and print their own messages to standard
// error; they never throw for the file's faults.
#pragma once
#include <cstddef>
#include <string>

// Writes `header` (a "\n" is added when it lacks a final one; an empty header
// writes no line) and the sealed `payload` to `path` (anything openIOHandle
// opens for writing). False, with the reason printed, when the payload cannot
// be sealed (no file is touched then) or the file cannot be created or
// written (what was written stays).
bool saveModelFile(const std::string& path, const std::string& header, const std::string& payload);

// Reads `path` (a local path, an HTTP(S) URL or an S3 object): the "#" lines
// before the first payload line are appended to `header`, each with its "\n";
// the plain payload is appended to `payload`. False, with the reason printed,
// when the file cannot be read or does not open under the built-in key; the
// strings then hold partial content that callers discard. A file that does
// not open gets, after the catalogue's "Failed to decode model data", a line
// naming the file and the fault: a byte that is no base64 (with its line),
// an envelope too short for its key, a key or payload that does not decrypt,
// a payload that does not inflate or inflates past kMaxModelPayload.
bool loadModelFile(const std::string& path, std::string& header, std::string& payload);

// The same on the text of a model file already read; `path` names it in the
// messages.
bool openModelText(const std::string& text, const std::string& path, std::string& header,
                   std::string& payload);

// The largest plain payload a model file may inflate to: far above any model
// trained here, far below what a few compressed bytes could claim.
constexpr std::size_t kMaxModelPayload = std::size_t{1} << 30;
