"""Writes seed inputs for the fuzz targets: real 1 KB-window streams and a
small well-formed payload, so the fuzzers start past the headers."""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pkgblocks  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for i, data in enumerate([b"", b"abc", bytes(range(256)) * 12, b"BIOS " * 900]):
    open(os.path.join(out, "stream%d" % i), "wb").write(pkgblocks.stream(data))
open(os.path.join(out, "payload"), "wb").write(pkgblocks.payload([("A.BIN", b"abc", None, None)]))
# ME reports (the first byte picks the piece size the reader is fed).
open(os.path.join(out, "mereport"), "wb").write(
    b"\x07Intel(R) ME\r\nIgnition Runtime Image FW Version: 6.0.0.1126 /option:FF \"x\r\n")
