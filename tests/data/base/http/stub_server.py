#!/usr/bin/env python3
"""A scripted HTTP/1.1 server for the HTTP client tests, on 127.0.0.1 only.

usage: stub_server.py SCRIPT.json LOG.jsonl

Prints "PORT <n>" on standard output once it listens, then nothing more.
Every request is appended to LOG as one JSON line {method, path, headers}.
SCRIPT is a JSON object whose keys are request paths (without the query) or
the method "CONNECT"; each value is one of
  - a list of replies, taken in turn, the last one repeating:
      {"status": 302, "reason": "...", "headers": {...}, "body": "text",
       "chunks": [4, 5]       # send the body chunked in pieces of these sizes
       "no_length": true}     # send no Content-Length
  - {"file": PATH, "range": MODE}: the file's bytes with HEAD and Range
    support; MODE "exact" (default) answers a range with 206, "ignore" sends
    the whole file with 200, "shifted" sends 206 with the bytes one further on,
    "short" sends 206 with one byte too few, "stall" sends the headers and the
    first half of the range's bytes and then nothing more;
    {"file": PATH, "get": [replies]} answers HEAD from the file and each GET
    with the next of the replies (as a list of replies above; a reply
    {"serve": true} serves the range asked for);
  - {"silent": true}: reads the request and never answers;
    {"silent": "after headers"} sends a status line and a Content-Length
    header, then nothing more.
The key "tls" holds {"cert": PEM, "key": PEM}: the server speaks HTTPS.
The key "s3" holds {"root": DIR, "access_key", "secret", "token", "region"}:
GET and HEAD of /BUCKET/KEY serve DIR/BUCKET/KEY as files, after checking the
request's Signature Version 4 with botocore (403 when it does not match).
"""
import json
import os
import re
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = json.load(open(sys.argv[1]))
LOG = sys.argv[2]
LOCK = threading.Lock()
TURNS = {}


def next_reply(key, replies=None):
    replies = replies or SCRIPT[key]
    with LOCK:
        turn = TURNS.get(key, 0)
        TURNS[key] = turn + 1
    return replies[min(turn, len(replies) - 1)]


def signature_ok(handler, cfg):
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    m = re.fullmatch(r'AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, '
                     r'SignedHeaders=([^,]+), Signature=([0-9a-f]{64})',
                     handler.headers.get('Authorization', ''))
    if not m or m.group(1) != cfg['access_key'] or m.group(3) != cfg['region']:
        return False
    signed = m.group(4).split(';')
    if 'host' not in signed or 'x-amz-date' not in signed:
        return False
    headers = {name: handler.headers[name] for name in signed if name in handler.headers}
    request = AWSRequest(method=handler.command,
                         url='http://' + handler.headers['Host'] + handler.path, headers=headers)
    request.context['timestamp'] = handler.headers['X-Amz-Date']
    signer = S3SigV4Auth(Credentials(cfg['access_key'], cfg['secret'], cfg.get('token') or None),
                         's3', cfg['region'])
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    return expected == m.group(5)


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def record(self):
        with LOCK, open(LOG, 'a') as log:
            log.write(json.dumps({'method': self.command, 'path': self.path,
                                  'headers': dict(self.headers.items())}) + '\n')

    def reply(self, status, headers, body, reason=None, chunks=None, no_length=False):
        self.send_response(status, reason)
        for name, value in headers.items():
            self.send_header(name, value)
        if chunks is not None:
            self.send_header('Transfer-Encoding', 'chunked')
        elif not no_length and not any(n.lower() == 'content-length' for n in headers):
            self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.close_connection = True
        if self.command == 'HEAD':
            return
        if chunks is None:
            self.wfile.write(body)
            return
        at = 0
        for size in chunks:
            self.wfile.write(b'%x\r\n' % size + body[at:at + size] + b'\r\n')
            at += size
        self.wfile.write(b'0\r\n\r\n')

    def serve_file(self, path, mode):
        data = open(path, 'rb').read()
        headers = {'Last-Modified': 'Mon, 02 Jan 2006 15:04:05 GMT', 'Accept-Ranges': 'bytes'}
        m = re.fullmatch(r'bytes=(\d+)-(\d+)', self.headers.get('Range', ''))
        if self.command == 'HEAD' or not m or mode == 'ignore':
            self.reply(200, headers, data)
            return
        first, last = int(m.group(1)), min(int(m.group(2)), len(data) - 1)
        if mode == 'shifted':
            first, last = first + 1, min(last + 1, len(data) - 1)
        part = data[first:last + 1]
        if mode == 'short':
            part = part[:-1]
        headers['Content-Range'] = 'bytes %d-%d/%d' % (first, first + len(part) - 1, len(data))
        if mode == 'stall':
            self.send_response(206)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header('Content-Length', str(len(part)))
            self.end_headers()
            self.wfile.write(part[:len(part) // 2])
            self.wfile.flush()
            self.stall()
            return
        self.reply(206, headers, part)

    def stall(self):
        # Holds the connection open without a byte more until the client goes.
        self.close_connection = True
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass

    def handle_any(self):
        self.record()
        path = self.path.split('?')[0]
        if self.command == 'CONNECT':
            path = 'CONNECT'
        s3 = SCRIPT.get('s3')
        if s3 and path.count('/') >= 2 and path not in SCRIPT:
            if not signature_ok(self, s3):
                self.reply(403, {}, b'SignatureDoesNotMatch')
                return
            local = os.path.join(s3['root'], path.lstrip('/'))
            if not os.path.isfile(local):
                self.reply(404, {}, b'NoSuchKey')
                return
            self.serve_file(local, 'exact')
            return
        entry = SCRIPT.get(path)
        if entry is None:
            self.reply(404, {}, b'not scripted: ' + path.encode())
        elif isinstance(entry, dict) and entry.get('silent'):
            if entry['silent'] == 'after headers':
                self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n')
                self.wfile.flush()
            self.stall()
        elif isinstance(entry, dict) and 'get' in entry and self.command == 'GET':
            r = next_reply(path + ' GET', entry['get'])
            if r.get('serve'):
                self.serve_file(entry['file'], 'exact')
                return
            self.reply(r.get('status', 200), r.get('headers', {}), r.get('body', '').encode('latin-1'),
                       r.get('reason'), r.get('chunks'), r.get('no_length', False))
        elif isinstance(entry, dict):
            self.serve_file(entry['file'], entry.get('range', 'exact'))
        else:
            r = next_reply(path)
            self.reply(r.get('status', 200), r.get('headers', {}), r.get('body', '').encode('latin-1'),
                       r.get('reason'), r.get('chunks'), r.get('no_length', False))

    do_GET = do_HEAD = do_CONNECT = do_PUT = do_POST = handle_any


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
if 'tls' in SCRIPT:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(SCRIPT['tls']['cert'], SCRIPT['tls']['key'])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print('PORT %d' % server.server_address[1], flush=True)
server.serve_forever()
