#!/usr/bin/env python3
"""Writes a tiny DOS MZ program that prints a line and exits with a code.

usage: make_stub.py OUT [CODE]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import mzwrite  # noqa: E402

MESSAGE = b"pkgtool test stub\r\n$"


def stub(code):
    # push cs; pop ds; mov dx,msg; mov ah,9; int 21h; mov ax,4Cxx; int 21h
    body = bytes([0x0E, 0x1F, 0xBA]) + struct.pack("<H", 14)
    body += bytes([0xB4, 0x09, 0xCD, 0x21, 0xB8, code & 0xFF, 0x4C, 0xCD, 0x21])
    assert len(body) == 14
    return mzwrite.mz_program(body + MESSAGE)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(stub(int(sys.argv[2]) if len(sys.argv) > 2 else 42))
