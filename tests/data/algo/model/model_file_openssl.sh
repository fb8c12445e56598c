#!/usr/bin/env bash
# The model-file envelope taken apart and put together with the openssl
# command line (zlib through python, which the openssl tool lacks).
#   model_file_openssl.sh open KEY.der FILE          prints the payload
#   model_file_openssl.sh seal CERT.der FILE HEADER   seals standard input into FILE
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

case "${1:-}" in
open)
  grep -v '^#' "$3" | base64 -d >"$work/env"
  k=$(python3 -c 'import struct,sys; print(struct.unpack("<i", open(sys.argv[1],"rb").read(4))[0])' "$work/env")
  dd if="$work/env" of="$work/ekey" bs=1 skip=4 count="$k" status=none
  dd if="$work/env" of="$work/iv" bs=1 skip=$((4 + k)) count=16 status=none
  tail -c +$((21 + k)) "$work/env" >"$work/body"
  openssl pkeyutl -decrypt -keyform DER -inkey "$2" -pkeyopt rsa_padding_mode:pkcs1 \
    -in "$work/ekey" -out "$work/skey"
  openssl enc -d -aes-128-cbc -K "$(hex "$work/skey")" -iv "$(hex "$work/iv")" -in "$work/body" |
    python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'
  ;;
seal)
  openssl rand -out "$work/skey" 16
  openssl rand -out "$work/iv" 16
  python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))' >"$work/z"
  openssl enc -aes-128-cbc -K "$(hex "$work/skey")" -iv "$(hex "$work/iv")" -in "$work/z" -out "$work/body"
  openssl x509 -inform DER -in "$2" -out "$work/cert.pem"
  openssl pkeyutl -encrypt -certin -inkey "$work/cert.pem" -pkeyopt rsa_padding_mode:pkcs1 \
    -in "$work/skey" -out "$work/ekey"
  python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<i", int(sys.argv[1])))' \
    "$(stat -c %s "$work/ekey")" >"$work/k"
  { printf '%s' "$4"; cat "$work/k" "$work/ekey" "$work/iv" "$work/body" | base64 -w 64; } >"$3"
  ;;
*)
  echo "usage: $0 open KEY.der FILE | seal CERT.der FILE HEADER" >&2
  exit 2
  ;;
esac
