#!/usr/bin/env python3
"""A model-file codec of its own, written from the file format (header lines,
then base64 in lines of 64 characters of: int32 LE key length K, the session
key sealed with RSA PKCS #1 v1.5, a 16-byte IV, the zlib-deflated payload in
AES-128-CBC with PKCS #7 padding), to check ours against.

  model_file_peer.py open KEY.der FILE         prints the payload
  model_file_peer.py seal CERT.der FILE HEADER  seals standard input into FILE
"""
import base64
import os
import struct
import sys
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def open_file(key_path, path):
    with open(key_path, "rb") as f:
        key = serialization.load_der_private_key(f.read(), password=None)
    payload_lines = []
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"#") and not payload_lines:
                continue
            payload_lines.append(line)
    envelope = base64.b64decode(b"".join(payload_lines).replace(b"\n", b""))
    (k,) = struct.unpack("<i", envelope[:4])
    session = key.decrypt(envelope[4:4 + k], rsa_padding.PKCS1v15())
    iv = envelope[4 + k:20 + k]
    dec = Cipher(algorithms.AES(session), modes.CBC(iv)).decryptor()
    padded = dec.update(envelope[20 + k:]) + dec.finalize()
    unpad = padding.PKCS7(128).unpadder()
    sys.stdout.buffer.write(zlib.decompress(unpad.update(padded) + unpad.finalize()))


def seal_file(cert_path, path, header):
    with open(cert_path, "rb") as f:
        public = x509.load_der_x509_certificate(f.read()).public_key()
    session, iv = os.urandom(16), os.urandom(16)
    pad = padding.PKCS7(128).padder()
    padded = pad.update(zlib.compress(sys.stdin.buffer.read())) + pad.finalize()
    enc = Cipher(algorithms.AES(session), modes.CBC(iv)).encryptor()
    sealed_key = public.encrypt(session, rsa_padding.PKCS1v15())
    envelope = (struct.pack("<i", len(sealed_key)) + sealed_key + iv +
                enc.update(padded) + enc.finalize())
    text = base64.b64encode(envelope)
    with open(path, "wb") as f:
        f.write(header.encode())
        for at in range(0, len(text), 64):
            f.write(text[at:at + 64] + b"\n")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "open":
        open_file(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "seal":
        seal_file(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
