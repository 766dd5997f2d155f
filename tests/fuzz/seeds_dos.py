"""Writes seed inputs for the DOS program's fuzz targets: real identities,
versions, report lines, switches and commands, so the fuzzers start from
the forms the parsers know."""
import os, struct, sys

target, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
ident = b"$QK$B2$A03$122109$D1$Orvel Tower 440$"
seeds = {
    "identity": [struct.pack("<H", 0x8123) + ident + b"\x34\x12\0\0",
                 struct.pack("<H", 0xFFF0) + ident + b"\0\x12\0\0",
                 b"\0\0$QK" + b"x" * 200,
                 struct.pack("<H", 0x100) + b"$QK$B2$A03$122109$D1$Orvel Tower 440 Rev B$\x34\x12\0\0"],
    "versions": [b"A04\0A03", b"1.0.10\x001.0.9", b"Z01\x001.0.2", b"10.20\x001.0.2",
                 b"Ignition Runtime Image FW Version: 6.0.0.1126\n\x006.0.0.1200",
                 b"6.0.0.1126\x006.0.0.1126.7"],
    "switches": [b"/forceit\0/K0\0/L1", b"/MeUf\0/reboot\0/?", b"/dbg\0/L4", b"\x00\x01\0\0/nopause"],
    "flashcmd": [b"\xff\xff\x07\x01\x08\x02AFUDOS.exe\0A03.BIN", b"\0\0\0\0\x1e\0AFUDOS.exe\0A03.BIN",
                 b"\x80\x10\x02\x00\x7b\x00AFUDOS.exe\0" + b"B" * 300],
}
for i, data in enumerate(seeds[target]):
    open(os.path.join(out, "seed%d" % i), "wb").write(data)
