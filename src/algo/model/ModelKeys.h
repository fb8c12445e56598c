// ModelKeys.h: the built-in key pair that seals and opens model files. The
// bytes are constants of the program, never written out and never taken from
// the user; make_model_keys.sh made them.
#pragma once
#include <span>

// The RSA private key (2048 bits), DER, for d2i_AutoPrivateKey.
std::span<const unsigned char> modelOpeningKey();
// A self-signed X.509 certificate of the matching public key, DER, for d2i_X509.
std::span<const unsigned char> modelSealingCertificate();
