#!/usr/bin/env bash
# Makes the model-file key pair once: a 2048-bit RSA private key and a
# self-signed certificate of its public half, both DER, written as the byte
# arrays of ModelKeys.cpp beside this script. Running it again makes a new
# pair, and files sealed under the old pair no longer open: keep the file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
openssl rsa -in "$work/key.pem" -traditional -outform DER -out "$work/key.der" 2>/dev/null
openssl req -x509 -new -key "$work/key.pem" -days 36500 -sha256 \
  -subj "/O=Kestrova/CN=Kestrova model files" -outform DER -out "$work/cert.der"

array() {  # name file
  echo "const unsigned char $1[] = {"
  od -An -v -tx1 "$2" | awk '{ line = "   "; for (i = 1; i <= NF; i++) line = line " 0x" $i ","; print line }'
  echo "};"
}

{
  echo "// ModelKeys.cpp: the built-in key pair of model files, made by make_model_keys.sh."
  echo "#include \"algo/model/ModelKeys.h\""
  echo
  echo "namespace {"
  echo
  echo "// RSA private key, DER (PKCS #1)."
  array kOpeningKey "$work/key.der"
  echo
  echo "// Self-signed X.509 certificate of the public key, DER."
  array kSealingCertificate "$work/cert.der"
  echo
  echo "}  // namespace"
  echo
  echo "std::span<const unsigned char> modelOpeningKey() { return kOpeningKey; }"
  echo "std::span<const unsigned char> modelSealingCertificate() { return kSealingCertificate; }"
} >"$here/ModelKeys.cpp"
