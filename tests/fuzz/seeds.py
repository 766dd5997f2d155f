"""Writes seed inputs for the fuzz targets: real 1 KB-window streams and a
small well-formed payload, so the fuzzers start past the headers."""
import os, struct, sys, zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for i, data in enumerate([b"", b"abc", bytes(range(256)) * 12, b"BIOS " * 900]):
    c = zlib.compressobj(6, zlib.DEFLATED, 10)
    open(os.path.join(out, "stream%d" % i), "wb").write(c.compress(data) + c.flush())
entry = struct.pack("<II24sII260s", 0, 294, b"", 0, 3, b"A.BIN")
open(os.path.join(out, "payload"), "wb").write(struct.pack("<I", 1) + entry + b"abc")
