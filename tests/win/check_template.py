#!/usr/bin/env python3
"""check_template.py EXE -- the built Windows program is fit to be a package
template: x86_64, importing system DLLs only (a static build; Wine would
hide a missing zlib1.dll or libwinpthread-1.dll), linked with room
between its headers and its first section for the DOS program, and free of
the test build's settings (FLASHPACK_TEST_...)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peread  # noqa: E402

SYSTEM = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "comctl32.dll",
          "ole32.dll", "msvcrt.dll", "shlwapi.dll"}
ROOM = 0xF000   # a tiny-model DOS program (at most 64 KB) goes before the PE headers


def main(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                          capture_output=True, text=True).stdout
    fails = []
    if "file format pei-x86-64" not in dump:
        fails.append("not an x86_64 PE")
    dlls = [l.split(":", 1)[1].strip().lower() for l in dump.splitlines() if "DLL Name:" in l]
    foreign = [d for d in dlls if d not in SYSTEM]
    if foreign or not dlls:
        fails.append("imports beyond the system DLLs: %r" % foreign)
    pe = open(exe, "rb").read()
    headers = peread.size_of_headers(pe)
    first = min(s.va for s in peread.sections(pe))
    if first - headers < ROOM:
        fails.append("headers 0x%X, first section at 0x%X: less than 0x%X of room" % (headers, first, ROOM))
    if b"FLASHPACK_TEST" in pe:
        fails.append("carries a setting of the test build")
    for f in fails:
        print("FAIL " + f)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
