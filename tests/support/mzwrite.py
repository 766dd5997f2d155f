"""Writing small DOS MZ programs: a header (64 bytes unless its relocation
table needs more; 256 bytes of memory beyond the image) before the code."""
import struct


def mz_program(code, cs=0, ip=0, ss=0, sp=0x100, relocs=(), reloc_at=0x40):
    """The program file: `code` loaded at the start of its image, started
    at cs:ip with its stack at ss:sp (segments relative to the image);
    `relocs` are (offset, segment) pairs of the words DOS adds the load
    segment to, in a table at `reloc_at`."""
    table = b"".join(struct.pack("<HH", off, seg) for off, seg in relocs)
    header = bytearray((max(64, reloc_at + len(table)) + 15) // 16 * 16)
    size = len(header) + len(code)
    struct.pack_into("<2sHHHHHHHHHHHHH", header, 0, b"MZ", size % 512, (size + 511) // 512,
                     len(relocs), len(header) // 16, 0x10, 0x10, ss, sp, 0, ip, cs, reloc_at, 0)
    header[reloc_at:reloc_at + len(table)] = table
    return bytes(header) + code
