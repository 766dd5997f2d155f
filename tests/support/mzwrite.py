"""Writing small DOS MZ programs: a 64-byte header (no relocations, 256
bytes of memory beyond the image) before the code."""
import struct


def mz_program(code, cs=0, ip=0, ss=0, sp=0x100):
    """The program file: `code` loaded at the start of its image, started
    at cs:ip with its stack at ss:sp (segments relative to the image)."""
    size = 64 + len(code)
    header = struct.pack("<2sHHHHHHHHHHHHH", b"MZ", size % 512, (size + 511) // 512,
                         0, 4, 0x10, 0x10, ss, sp, 0, ip, cs, 0x40, 0)
    return header.ljust(64, b"\0") + code
