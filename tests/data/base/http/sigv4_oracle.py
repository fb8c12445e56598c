#!/usr/bin/env python3
"""Signature Version 4 Authorization headers from botocore, the test oracle.

usage: sigv4_oracle.py CASES.json
CASES is a list of {method, url, headers, body, timestamp, access_key, secret,
token, region, service}; "headers" are the headers to sign. Prints one
Authorization value per case.
"""
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

for case in json.load(open(sys.argv[1])):
    request = AWSRequest(method=case['method'], url=case['url'], headers=case['headers'],
                         data=case['body'].encode('latin-1'))
    request.context['timestamp'] = case['timestamp']
    signer = S3SigV4Auth(Credentials(case['access_key'], case['secret'], case['token'] or None),
                         case['service'], case['region'])
    canonical = signer.canonical_request(request)
    signature = signer.signature(signer.string_to_sign(request, canonical), request)
    print('AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s' % (
        case['access_key'], signer.credential_scope(request),
        signer.signed_headers(signer.headers_to_sign(request)), signature))
