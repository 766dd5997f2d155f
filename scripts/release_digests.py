#!/usr/bin/env python3
"""The rows of tools/pkgtool/read/releases.inc for the front ends in a folder.

    release_digests.py VERSION [BIN]    (BIN: build/bin, with pkgtool and the front ends)

Builds a throwaway package with each default template and the DOS program
found beside pkgtool and prints their digests as pkgtool's inspect gives
them, one RELEASE row per part, to be added to releases.inc when VERSION
is released.
"""
import json
import os
import subprocess
import sys
import tempfile

version = sys.argv[1]
bin_dir = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
pkgtool = os.path.join(bin_dir, "pkgtool")
rows = []
with tempfile.TemporaryDirectory() as tmp:
    for d, name, data in (("win", "FLASH.EXE", b"flash"), ("win", "MEInfoWin.exe", b"me"), ("dos", "AFUDOS.EXE", b"dos")):
        os.makedirs(os.path.join(tmp, d), exist_ok=True)
        with open(os.path.join(tmp, d, name), "wb") as f:
            f.write(data)
    with open(os.path.join(tmp, "IMAGE.BIN"), "wb") as f:
        f.write(bytes(range(256)) * 4)
    for arch in ("x86", "x64"):
        out = os.path.join(tmp, arch + ".exe")
        subprocess.run([pkgtool, "build", "-o", out, "--arch", arch, "--win-tools", os.path.join(tmp, "win"),
                        "--dos-tools", os.path.join(tmp, "dos"), "--image", os.path.join(tmp, "IMAGE.BIN"),
                        "--flasher", "FLASH.EXE", "--dos-flasher", "AFUDOS.EXE",
                        "--bios-info", "$QK$B2$A01$122109$D1$Board$0000", "--me-version", "1.0.0.1"],
                       check=True, capture_output=True)
        fe = json.loads(subprocess.run([pkgtool, "inspect", "--json", out], capture_output=True, text=True).stdout)["frontEnds"]
        row = 'RELEASE("%s", "DOS", "%s")' % (version, fe["dosDigest"])
        if row not in rows:
            rows.append(row)
        rows.append('RELEASE("%s", "%s", "%s")' % (version, fe["architecture"], fe["windowsDigest"]))
print("\n".join(rows))
