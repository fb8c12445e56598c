#!/usr/bin/python3
# Helper of the fixture scripts: copies the CRAM IN to OUT with its file id
# (the 20 bytes after the format numbers) set to OUT's own name, where
# Picard writes the absolute path of its output.
#   set_cram_file_id.py IN OUT
import os
import sys

data = bytearray(open(sys.argv[1], "rb").read())
assert data[:4] == b"CRAM"
data[6:26] = os.path.basename(sys.argv[2]).encode()[:20].ljust(20, b"\0")
open(sys.argv[2], "wb").write(data)
