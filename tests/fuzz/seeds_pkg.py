"""Writes seed inputs for the fuzz targets that read whole packages,
templates, INI files and payloads: real packages built by pkgtool from a
template of a few hundred bytes, so the fuzzers start from sound inputs
and move fast.

usage: seeds_pkg.py PKGTOOL TARGET OUTDIR
  TARGET: package (packages), template (templates), dos (packages and bare
  block files), win (merged payloads), ini (INI texts and records)
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pkgtool"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import damaged  # noqa: E402
import make_stub  # noqa: E402
import mzwrite  # noqa: E402
import pkgblocks  # noqa: E402
import signing  # noqa: E402


def resources(rva, leaves):
    """A resource section: root -> type id -> entry id -> language 0 -> data.
    leaves: [(type, id, bytes)], sorted by type and id."""
    types = {}
    for t, i, data in leaves:
        types.setdefault(t, []).append((i, data))
    out = bytearray()
    # Layout: root, type directories, id directories, data entries, data.
    ntypes = len(types)
    root = 16 + 8 * ntypes
    type_dirs, pos = {}, root
    for t, items in sorted(types.items()):
        type_dirs[t] = pos
        pos += 16 + 8 * len(items)
    id_dirs = {}
    for t, items in sorted(types.items()):
        for i, _ in items:
            id_dirs[(t, i)] = pos
            pos += 16 + 8
    entries = {}
    for t, items in sorted(types.items()):
        for i, _ in items:
            entries[(t, i)] = pos
            pos += 16
    data_at = {}
    for t, items in sorted(types.items()):
        for i, data in items:
            data_at[(t, i)] = pos
            pos = (pos + len(data) + 7) // 8 * 8
    out = bytearray(pos)

    def directory(at, ids):
        struct.pack_into("<IIHHHH", out, at, 0, 0, 0, 0, 0, len(ids))
        for k, (eid, target) in enumerate(ids):
            struct.pack_into("<II", out, at + 16 + 8 * k, eid, target)

    directory(0, [(t, 0x80000000 | type_dirs[t]) for t in sorted(types)])
    for t, items in sorted(types.items()):
        directory(type_dirs[t], [(i, 0x80000000 | id_dirs[(t, i)]) for i, _ in items])
        for i, data in items:
            directory(id_dirs[(t, i)], [(0, entries[(t, i)])])
            struct.pack_into("<IIII", out, entries[(t, i)], rva + data_at[(t, i)], len(data), 0, 0)
            out[data_at[(t, i)]:data_at[(t, i)] + len(data)] = data
    return bytes(out)


def template(with_reloc=True):
    """A PE32+ program of a few hundred bytes: .text (one ret), .rsrc with
    an RCDATA and a version-like resource, and .reloc behind them."""
    fa, sa = 0x200, 0x1000
    rsrc = resources(0x2000, [(7, 1, b"the template's own data"), (16, 1, b"\x30\x00version")])
    sections = [(b".text", 0x1000, b"\xC3", 0x60000020), (b".rsrc", 0x2000, rsrc, 0x40000040)]
    if with_reloc:
        sections.append((b".reloc", 0x3000, struct.pack("<II", 0x1000, 8), 0x42000040))
    lfanew, opt_size = 0x40, 240
    headers = 0x200
    out = bytearray(headers)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, lfanew)
    out[lfanew:lfanew + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", out, lfanew + 4, 0x8664, len(sections), 0, 0, 0, opt_size, 0x22)
    opt = lfanew + 24
    last = sections[-1]
    size_of_image = (last[1] + len(last[2]) + sa - 1) // sa * sa
    struct.pack_into("<HBBIIIII", out, opt, 0x20B, 2, 0, 0x200, 0x400, 0, 0x1000, 0x1000)
    struct.pack_into("<Q", out, opt + 24, 0x140000000)
    struct.pack_into("<II", out, opt + 32, sa, fa)
    struct.pack_into("<HHHHHH", out, opt + 40, 6, 0, 0, 0, 6, 0)
    struct.pack_into("<IIII", out, opt + 56, size_of_image, headers, 0, 2)
    struct.pack_into("<QQQQ", out, opt + 72, 0x100000, 0x1000, 0x100000, 0x1000)
    struct.pack_into("<I", out, opt + 108, 16)
    struct.pack_into("<II", out, opt + 112 + 8 * 2, 0x2000, len(rsrc))
    if with_reloc:
        struct.pack_into("<II", out, opt + 112 + 8 * 5, 0x3000, 8)
    raw = headers
    table = opt + opt_size
    body = bytearray()
    for k, (name, va, data, flags) in enumerate(sections):
        size = (len(data) + fa - 1) // fa * fa
        struct.pack_into("<8sIIIIIIHHI", out, table + 40 * k, name, len(data), va, size, raw, 0, 0, 0, 0, flags)
        body += data + bytes(size - len(data))
        raw += size
    return bytes(out) + bytes(body)


def package(pkgtool, work, name, dos_files, win_files, image, flasher="FLASHWIN.EXE", option="0x7",
            front_ends=None):
    """A package built by pkgtool; its front ends the small stand-ins here,
    or `front_ends` (template, DOS stub) when given."""
    dos, win = os.path.join(work, name + "-dos"), os.path.join(work, name + "-win")
    os.makedirs(dos)
    os.makedirs(win)
    for folder, files in ((dos, dos_files), (win, win_files)):
        for n, data in files.items():
            with open(os.path.join(folder, n), "wb") as f:
                f.write(data)
            os.utime(os.path.join(folder, n), ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))
    img = os.path.join(work, name + "-image", "A04.BIN")
    os.makedirs(os.path.dirname(img))
    with open(img, "wb") as f:
        f.write(image)
    if front_ends:
        tpl, stub = front_ends
    else:
        tpl, stub = os.path.join(work, "t.exe"), os.path.join(work, "STUB.EXE")
        with open(tpl, "wb") as f:
            f.write(template())
        with open(stub, "wb") as f:
            f.write(make_stub.stub(42))
    out = os.path.join(work, name + ".exe")
    subprocess.run([pkgtool, "build", "-o", out, "--template", tpl, "--dos-stub", stub, "--win-tools", win,
                    "--dos-tools", dos, "--image", img, "--flasher", flasher, "--dos-flasher", "AFUDOS.EXE",
                    "--bios-info", "$QK$B2$A04$122109$D1$Orvel$0000", "--me-version", "6.0.0.1126",
                    "--option", option], check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def packages(pkgtool):
    with tempfile.TemporaryDirectory() as work:
        found = [
            package(pkgtool, work, "small", {"AFUDOS.EXE": b"MZ flash", "MEINFO.EXE": b"MZ me"},
                    {"FLASHWIN.EXE": b"MZ win", "DRV.SYS": b"driver"}, bytes(range(64))),
            package(pkgtool, work, "five", {"AFUDOS.EXE": b"a", "B.EXE": b"b", "C.EXE": b"c", "D.EXE": b"d",
                                            "MEINFO.EXE": b"e"},
                    {"FLASHWIN.EXE": b"w"}, b"\xff" * 300, option="0"),
        ]
        # Signed by osslsigncode: the certificate table and its DER.
        small, signed = os.path.join(work, "small.exe"), os.path.join(work, "signed.exe")
        signing.TestCA(os.path.join(work, "ca")).sign(small, signed)
        with open(signed, "rb") as f:
            found.append(f.read())
    # Once found by hand: times past what Windows holds (signed overflow in
    # the date output), and an empty last entry (its data at the payload's end).
    latest = damaged.repack(2000, damaged.set_field(1, "times", (0xFFFFFFFFFFFFFFFF,) * 3))
    empty_last = damaged.repack(2000, damaged.set_field(1, "data", b""))
    return found + [latest(found[0]), empty_last(found[0])]


def payload(entries):
    return pkgblocks.payload([(n, d, None, None) for n, d in entries], time=1)


def blocks_file(dos_payload, bin_payload, record):
    """The three marked blocks in a bare file, as the DOS program scans it."""
    def block(bid, body):
        return pkgblocks.MARKERS[bid] + struct.pack("<I", len(body)) + body

    return (b"MZ" + bytes(60) + block(2000, pkgblocks.stream(dos_payload)) +
            block(2002, pkgblocks.stream(bin_payload)) + block(2003, record) + bytes(24))


def record(bin_name=b"A04.BIN", option=7):
    r = struct.pack("<I", option) + b"FLASHWIN.EXE".ljust(520, b"\0") + b"AFUDOS.EXE".ljust(520, b"\0")
    r += bin_name.ljust(260, b"\0") + b"$QK$B2$A04$122109$D1$Orvel$0000".ljust(128, b"\0")
    return r + b"6.0.0.1126".ljust(20, b"\0")


IDENTITY = b"$QK$B2$A03$122109$D1$Orvel$1234"
ME_KEY = b"Ignition Runtime Image FW"


def me_line(version, end=b"\r\n"):
    """The ME tool's report line, the version from column 35 (0-based)."""
    return (ME_KEY + b" Version:").ljust(35) + version + end


def bios_area(identity):
    """A 64 KB BIOS area holding `identity` as the ROM keeps it."""
    text, word = identity[:identity.rindex(b"$") + 1], int(identity[-4:], 16)
    return (text + struct.pack("<H", word) + bytes(2)).ljust(65536, b"\0")


def main():
    pkgtool, target, out = sys.argv[1], sys.argv[2], sys.argv[3]
    if target == "template-file":
        with open(out, "wb") as f:
            f.write(template())
        return
    os.makedirs(out, exist_ok=True)
    seeds = []
    if target == "package":
        seeds = packages(pkgtool)
    elif target == "template":
        seeds = [template(), template(with_reloc=False)]
    elif target == "dos":
        image = bytes(range(100))
        seeds = packages(pkgtool)[:1] + [
            blocks_file(payload([("AFUDOS.EXE", b"MZ flash"), ("MEINFO.EXE", b"MZ me")]),
                        payload([("A04.BIN", image)]), record()),
            blocks_file(payload([("A.EXE", b"")]), payload([("A04.BIN", b"x" * 51300)]), record()),
        ]
    elif target == "win":
        seeds = [payload([("FLASHWIN.EXE", b"MZ win"), ("DRV.SYS", b"driver"), ("MEInfoWin.exe", b"me")]),
                 payload([("A04.BIN", bytes(range(256)))])]
    elif target == "ini":
        seeds = [b"\0[package]\nwin-tools = win\ndos-tools = dos\nimage = image/A04.BIN\n"
                 b"flasher = FLASHWIN.EXE\noption = remove-folder|MEUF\n",
                 b"\0; comment\nbios-info = $QK$B2$A04$122109$D1$Orvel$0000 ; trailing\n",
                 b"\1\7\0\0\0FLASHWIN.EXE\0AFUDOS.EXE\0A04.BIN\0$QK$B2$A04$122109$D1$Orvel$0000\0006.0.0.1126",
                 b"\1\0\0\0\0 lead\0tail \0a ;b\0x\ny\0" + b"L" * 300]
    elif target == "board_list":
        head = b"name,identity,rom,me,dos,win,expect\n"
        seeds = [head + b"tower," + IDENTITY + b",,6.0.0.1100,/forceit /K1,/L1,me-update\n"
                        b"dump,,f000.bin,,,,refuse\n",
                 b"\xef\xbb\xbf" + head.replace(b"\n", b"\r\n") + b"\"tower, \"\"a\"\"\r\nb\",\"" + IDENTITY +
                 b"\",,,,,flash\r\n\r\n"]
    elif target == "rom_dump":
        seeds = [bios_area(IDENTITY), bios_area(b"$QK$B2$A04$122109$D1$Orvel$0000")[:4096]]
    elif target == "sim_switches":
        seeds = [b"/forceit /K1\0/meuf /L1", b"/?\0/debug", b"/K9 /nopause\0/factory /noreboot /L2"]
    elif target == "option_word":
        seeds = [b"0x7", b"remove-folder|show-dialog|MEUF", b"NOPAUSE,K", b"4294967295", b"0x00010007"]
    elif target == "build_stub":
        seeds = [make_stub.stub(42), mzwrite.mz_program(b"\xb8\x00\x00\xcd\x21" + bytes(8),
                                                        relocs=[(1, 0)], reloc_at=0x1C),
                 mzwrite.mz_program(b"\xcd\x20" + bytes(30), relocs=[(0, 0), (2, 0)], reloc_at=0x3C)]
    elif target == "diff":
        found = packages(pkgtool)
        small, five = found[0], found[1]
        seeds = [struct.pack("<H", len(small)) + small + five, struct.pack("<H", len(small)) + small + small]
    elif target == "me_report":
        seeds = [b"Intel tool report\r\n" + me_line(b"6.0.0.1100") + b"other: 1\r\n", me_line(b"6.0", b""),
                 b"no version here\n" + ME_KEY + b"\n"]
    elif target == "registry":
        seeds = [b"\4\1\0\0\0\4\1\0\0\0/nopause", b"\4\2\0\0\0\7/factory", b"\1\1\2\1\0/noreboot /L1"]
    for i, data in enumerate(seeds):
        with open(os.path.join(out, "%s%d" % (target, i)), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
