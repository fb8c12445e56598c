#!/usr/bin/env bash
# Builds the libFuzzer target over the HTTP response reader (status line,
# headers, fixed and chunked bodies), the failure message made of an answer
# (an object store's XML error) and the URL secret mask, with clang
# (AddressSanitizer + UBSan), linked to the system's OpenSSL, and runs it for a
# bounded time on a seed corpus of answers. Needs clang and libclang-rt-14-dev
# (Debian); run by hand, not by the tests (HTTPResponseFuzzTest runs the same
# body on a fixed set of mutations).
#   tests/base/http/fuzz/run_http_response_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
SECONDS_TO_RUN=${1:-60}
out=${FUZZ_DIR:-build-fuzz}/http_response
mkdir -p "$out/corpus"
/usr/bin/python3 - "$out/corpus" <<'PY'
import sys
out = sys.argv[1]
xml = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>AccessDenied</Code>'
       b'<Message>Access &amp; Denied</Message><RequestId>4442587F</RequestId></Error>')
def fixed(head, body):
    return head + b'Content-Length: %d\r\n\r\n' % len(body) + body
answers = [
    fixed(b'HTTP/1.1 200 OK\r\nLast-Modified: Mon, 02 Jan 2006 15:04:05 GMT\r\n', b'hello'),
    fixed(b'HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/10\r\n', b'abcd'),
    b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n5;x=1\r\nefghi\r\n0\r\nT: x\r\n\r\n',
    fixed(b'HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\n', xml),
    b'HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n' % len(xml) + xml + b'\r\n0\r\n\r\n',
    fixed(b'HTTP/1.1 307 Temporary Redirect\r\nLocation: https://b.s3.us-west-2.amazonaws.com/k?X-Amz-Signature=a\r\n', b''),
    fixed(b'HTTP/1.1 400 Bad Request\r\nX-F: a\r\n\tb\r\n', b'<Error><Code>X</Code><Message>m</Message></Error>'),
    b'HTTP/1.0 404 Not Found\r\n\r\n',
    fixed(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="p"\r\n', b'no'),
    fixed(b'HTTP/1.1 500 Internal Server Error\r\n', b'<html>http://u:pw@h/x?sig=s</html>'),
]
for i, a in enumerate(answers):
    for mode in (b'\0', b'\1'):
        open('%s/answer_%d_%d' % (out, i, mode[0]), 'wb').write(mode + a)
PY
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
  tests/base/http/fuzz/HTTPResponseFuzzer.cpp src/base/http/HTTPRequest.cpp src/base/http/HTTPFailure.cpp \
  src/base/text/UrlText.cpp -lssl -lcrypto -o "$out/http_response_fuzzer"
"$out/http_response_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -print_final_stats=1 "$out/corpus"
