"""damaged.py -- one table of damaged packages, for every consumer.

Each row damages a sound package built by pkgtool (any package: the
damages find the blocks by their markers and the resources as the loader
does) and says what each consumer makes of it: `pkgtool verify`, the DOS
program (its host build for every row; rows marked dosbox also the real
program in DOSBox) and, for rows marked wine, the Windows program under
Wine.  The runners are tests/pkgtool/test_damaged.py, tests/dosbox/
test_damaged.py and tests/win/wine_case.py.

DOS outcomes: (exit code, text the console shows, files left: "dos" and
"image" stand for those payloads' files).  A row the DOS program unpacks
goes on to the identity check, which the test machines fail ("The system
ID is different"), so such rows end with 1 and nothing left.
"""
import os
import random
import shutil
import struct
import subprocess
import tempfile
import zlib

import peread
from pkgblocks import MARKERS, SETUP, stream, with_record

u32 = lambda b, at: struct.unpack_from("<I", b, at)[0]  # noqa: E731
fix_checksum = peread.with_checksum


def resource_base(pe):
    rva = u32(pe, peread.directory_offset(pe, peread.RESOURCE_DIRECTORY))
    return peread.rva_to_offset(pe, rva)


def block(pe, rid):
    """(file offset, size) of resource rid's data."""
    _entry, offset, size = peread.resources(pe, SETUP)[rid]
    return offset, size


def set_body(pe, rid, body):
    """Puts a new body into block rid in place (it must not grow): the
    length field (2000, 2002, 2003) and the resource size follow it."""
    b = bytearray(pe)
    off, size = block(pe, rid)
    head = 0 if rid == 2001 else 16
    assert head + len(body) <= size, "the new body must fit the old one's room (%d > %d)" % (head + len(body), size)
    b[off + head:off + size] = body + bytes(size - head - len(body))
    if head:
        struct.pack_into("<I", b, off + 12, len(body))
    struct.pack_into("<I", b, peread.resources(pe, SETUP)[rid][0] + 4, head + len(body))
    return fix_checksum(bytes(b))


def body(pe, rid):
    off, size = block(pe, rid)
    head = 0 if rid == 2001 else 16
    return pe[off + head:off + size]


FILEINFO = struct.Struct("<IIQQQII260s")


def read_payload(pe, rid):
    p = zlib.decompress(body(pe, rid), 10)
    n = u32(p, 0)
    entries, at = [], 4 + 300 * n
    for i in range(n):
        idx, ck, t1, t2, t3, res, size, name = FILEINFO.unpack_from(p, 4 + 300 * i)
        entries.append({"index": idx, "checksum": ck, "times": (t1, t2, t3), "size": size, "name": name,
                        "data": p[at:at + size]})
        at += size
    return entries


def make_payload(entries, count=None, fix=True):
    n = len(entries) if count is None else count
    out, data = struct.pack("<I", n), b""
    for i, e in enumerate(entries):
        size = len(e["data"]) if fix else e["size"]
        ck = (sum(e["data"]) & 0xFFFF) if fix else e["checksum"]
        out += FILEINFO.pack(i if fix else e["index"], ck, *e["times"], 0, size, e["name"])
        data += e["data"]
    return out + data


def entry(name, data, times=(0x01D6000000000000,) * 3):
    return {"index": 0, "checksum": sum(data) & 0xFFFF, "times": times, "size": len(data),
            "name": name if len(name) == 260 else name.ljust(260, b"\0"), "data": data}


def room(entries, need=256):
    """Zeros in place of `need` bytes in the middle of the entry that
    compresses least: the stream then shrinks by about that much, room for
    what a damage adds."""
    big = max(entries, key=lambda e: len(zlib.compress(e["data"])))
    k = min(need, len(big["data"]) // 2)
    mid = len(big["data"]) // 2
    big["data"] = big["data"][:mid] + bytes(k) + big["data"][mid + k:]
    return entries


def repack(rid, change, count=None, fix=True, wbits=10):
    """A damage that rewrites payload rid's entries with change(entries)."""
    def damage(pe):
        entries = room(read_payload(pe, rid))
        return set_body(pe, rid, stream(make_payload(change(entries), count, fix), wbits))
    return damage


def rename(index, name):
    """Entry `index` renamed: to `name`, or to name(its name)."""
    def change(entries):
        old = entries[index]["name"].rstrip(b"\0")
        entries[index]["name"] = (name(old) if callable(name) else name).ljust(260, b"\0")[:260]
        return entries
    return change


def add(*new):
    def change(entries):
        return entries + [entry(n, d) for n, d in new]
    return change


def set_field(index, key, value):
    def change(entries):
        entries[index][key] = value
        return entries
    return change


def marker_missing(rid):
    def damage(pe):
        off, _ = block(pe, rid)
        b = bytearray(pe)
        b[off] = ord("#")
        return fix_checksum(bytes(b))
    return damage


def header_slack(pe):
    """An offset behind the DOS program (zeros up to SizeOfHeaders)."""
    return (peread.dos_load_module(pe)[1] + 15) // 8 * 8


def marker_twice(rid, early):
    """A second marker: `early`, with a length of 64 in the headers' slack
    (zeros up to SizeOfHeaders), where the DOS program meets it first;
    else behind everything, where its scan, done by then, never looks."""
    def damage(pe):
        b = bytearray(pe)
        if not early:
            return fix_checksum(bytes(b) + MARKERS[rid] + struct.pack("<I", 1452) + bytes(1452 + 24))
        at = header_slack(pe)
        assert at + 16 + 64 <= peread.size_of_headers(pe) and not any(b[at:at + 80]), "no room in the headers' slack"
        b[at:at + 16] = MARKERS[rid] + struct.pack("<I", 64)
        return fix_checksum(bytes(b))
    return damage


def length_past_end(rid):
    def damage(pe):
        off, _ = block(pe, rid)
        b = bytearray(pe)
        struct.pack_into("<I", b, off + 12, len(pe) - off)
        return fix_checksum(bytes(b))
    return damage


def stream_change(rid, change):
    def damage(pe):
        return set_body(pe, rid, change(body(pe, rid)))
    return damage


def cut(s):
    return s[:len(s) // 2]


def window_32k(s):
    # CMF 0x78 announces a 32 KB window; FLG keeps the header check.
    return b"\x78\xDA" + s[2:]


def wrong_adler(s):
    return s[:-1] + bytes([s[-1] ^ 0xFF])


def empty_record(pe):
    return set_body(pe, 2003, b"")


def ids_as_names(pe):
    """The root directory's named entries counted as ids."""
    b = bytearray(pe)
    base = resource_base(pe)
    named, ids = struct.unpack_from("<HH", b, base + 12)
    struct.pack_into("<HH", b, base + 12, 0, named + ids)
    return fix_checksum(bytes(b))


def setup_ids_swapped(pe):
    """SETUP's id entries in reverse order: the loader's binary search
    misses some."""
    b = bytearray(pe)
    base = resource_base(pe)

    def entries(d):
        named, ids = struct.unpack_from("<HH", b, base + d + 12)
        return named, ids

    named, ids = entries(0)
    for i in range(named):
        name, target = struct.unpack_from("<II", b, base + 16 + 8 * i)
        at = base + (name & 0x7FFFFFFF)
        n = struct.unpack_from("<H", b, at)[0]
        if b[at + 2:at + 2 + 2 * n].decode("utf-16-le") == SETUP:
            d = target & 0x7FFFFFFF
            tn, ti = entries(d)
            first = base + d + 16 + 8 * tn
            items = [bytes(b[first + 8 * k:first + 8 * k + 8]) for k in range(ti)]
            b[first:first + 8 * ti] = b"".join(reversed(items))
            return fix_checksum(bytes(b))
    raise ValueError("no SETUP")


def pe_checksum_wrong(pe):
    b = bytearray(fix_checksum(pe))
    at = u32(b, 0x3C) + 24 + 64
    struct.pack_into("<I", b, at, u32(b, at) ^ 0x5A5A)
    return bytes(b)


def record_text(**fields):
    def damage(pe):
        return fix_checksum(with_record(pe, **fields))
    return damage


def many_sections(count):
    """New PE headers behind the file whose `count` sections each claim the
    whole file as their raw data (at distinct addresses, as far as 4 GB
    has room for them)."""
    def damage(pe):
        lfanew = u32(pe, 0x3C)
        optsize = struct.unpack_from("<H", pe, lfanew + 20)[0]
        head = bytearray(pe[lfanew:lfanew + 24 + optsize])
        at = (len(pe) + 7) // 8 * 8
        step = (len(pe) + 0xFFFF) // 0x10000 * 0x10000
        if count * step >= 0xFFFF0000:
            step = 0x1000
        struct.pack_into("<H", head, 6, count)
        struct.pack_into("<I", head, 24 + 60, 0x1000)      # SizeOfHeaders
        table = b"".join(struct.pack("<8sIIIIIIHHI", b".all", len(pe), 0x1000 + i * step, len(pe), 0, 0, 0, 0, 0,
                                     0x40000040) for i in range(count))
        b = bytearray(pe + bytes(at - len(pe)) + head + table)
        struct.pack_into("<I", b, 0x3C, at)
        return fix_checksum(bytes(b))
    return damage


def shared_resource_tree(n=500, leaf=16384):
    """A resource directory of n entries that all point to one directory of
    n entries that all point to one data entry of `leaf` bytes, appended to
    the last section; the PE's resource directory points at it."""
    def damage(pe):
        b = bytearray(pe)
        lfanew = u32(pe, 0x3C)
        nsect = struct.unpack_from("<H", pe, lfanew + 6)[0]
        optsize = struct.unpack_from("<H", pe, lfanew + 20)[0]
        last = lfanew + 24 + optsize + 40 * (nsect - 1)
        vsize, va, rawsize, raw = struct.unpack_from("<IIII", pe, last + 8)
        assert raw + rawsize == len(pe), "the last section ends the file"
        rva = va + rawsize
        d = 16 + 8 * n
        entry = d + 16 + 8 * n
        tree = bytearray(entry + 16 + leaf)
        for at, target in ((0, 0x80000000 | d), (d, entry)):
            struct.pack_into("<HH", tree, at + 12, 0, n)
            for i in range(n):
                struct.pack_into("<II", tree, at + 16 + 8 * i, i + 1, target)
        struct.pack_into("<II", tree, entry, rva + entry + 16, leaf)
        size = (len(tree) + 0x1FF) // 0x200 * 0x200
        b += tree + bytes(size - len(tree))
        struct.pack_into("<II", b, last + 8, rawsize + size, va)
        struct.pack_into("<I", b, last + 16, rawsize + size)
        struct.pack_into("<II", b, lfanew + 24 + 112 + 8 * 2, rva, len(tree))
        return fix_checksum(bytes(b))
    return damage


# --- the table -------------------------------------------------------------
# (name, damage, verify's fault text, DOS: (code, text, files left),
#  dosbox?, wine: what the Windows program shows, or None when the row is
#  not run there)


def wine(text, after="absent", dialog="shown", icon="error"):
    """The Windows program's one message box, the dialog's state when it
    shows, and what is left: "absent" (no target folder), "tools_only" (the
    target holds the tools after the rollback) or "kept"."""
    return {"text": text, "after": after, "dialog": dialog, "icon": icon}


NO_USEFUL = "There isn't useful file to flash bios."
UNPACKED = (1, "The system ID is different", [])
INVALID = "Invalid file name in the data file, extracting process aborted!"

ROWS = [
    ("DOS marker missing", marker_missing(2000), "occurs 0 times", (1, NO_USEFUL, []), True, None),
    ("image marker missing", marker_missing(2002), "occurs 0 times", (1, NO_USEFUL, []), False, None),
    ("option marker missing", marker_missing(2003), "occurs 0 times", (1, NO_USEFUL, []), False, None),
    ("DOS marker twice", marker_twice(2000, True), "the DOS program unpacks block 2000 2 times",
     (1, "Error! udosexe = -3", []), False, None),
    ("image marker twice", marker_twice(2002, True), "occurs 2 times",
     (1, "Error! unbin = -3", []), False, None),
    ("option marker twice", marker_twice(2003, False), "occurs 2 times", UNPACKED, False, None),
    ("image length past the end", length_past_end(2002), "runs past the end of the file",
     (1, NO_USEFUL, []), False, None),
    ("DOS stream cut short", stream_change(2000, cut), "DOS tools block: the stream is cut short",
     (1, "Error! udosexe = -5", []), True, None),
    ("image stream cut short", stream_change(2002, cut), "image block: the stream is cut short",
     (1, "Error! unbin = -5", []), False,
     wine("Fail to decompress the BINFILE data, extracting process aborted!", "tools_only")),
    ("image stream with a 32 KB window", stream_change(2002, window_32k), "does not inflate with a 1 KB window",
     (1, "Error! unbin = -3", []), False,
     wine("Fail to decompress the BINFILE data, extracting process aborted!", "tools_only")),
    ("image stream with a wrong Adler-32", stream_change(2002, wrong_adler), "incorrect data check",
     (1, "Error! unbin = -3", []), True,
     wine("Fail to decompress the BINFILE data, extracting process aborted!", "tools_only")),
    ("tools stream with a wrong Adler-32", stream_change(2001, wrong_adler), "Windows tools block", UNPACKED,
     False, wine("Fail to decompress the WINFLSAH data, extracting process aborted!")),
    ("DOS directory past the end", repack(2000, lambda e: [dict(x, data=x["data"][:4]) for x in e], count=5),
     "The file list runs past the end of the data file", (1, "The file list runs past the end", []),
     False, None),
    ("DOS name with a folder", repack(2000, rename(1, b"..\\MEINFO.EXE")), INVALID,
     (1, INVALID, []), False, None),
    ("DOS name with a pattern", repack(2000, rename(1, b"ME*.EXE")), INVALID, (1, INVALID, []),
     True, None),
    ("DOS name of a device", repack(2000, rename(1, b"AUX.EXE")), INVALID, (1, INVALID, []),
     False, None),
    ("DOS name without a NUL", repack(2000, rename(1, b"N" * 260)), "Unterminated file name",
     (1, "Unterminated file name", []), False, None),
    ("tools name with a pattern", repack(2001, rename(0, lambda n: b"?" + n)), INVALID, UNPACKED, False, wine(INVALID)),
    ("tools name with a trailing dot", repack(2001, rename(0, lambda n: n + b".")), INVALID, UNPACKED, False,
     wine(INVALID)),
    # 250 characters: past what the Windows program's path buffer holds
    # behind its shortest folder (WIN_TOOL_NAME_MAX, 232).
    ("tools name past the Windows path buffer", repack(2001, rename(0, b"T" * 246 + b".DLL")),
     "has 250 characters; the Windows program's path buffer takes at most 232", UNPACKED, False,
     wine("The path is too long, extracting process aborted!")),
    ("tools names Windows takes for one", repack(2001, lambda e: e + [entry(e[0]["name"].rstrip(b"\0").lower(), b"x")]),
     "Duplicate file name", UNPACKED, False, wine("Duplicate file name in the data file, extracting process aborted!")),
    ("tools with zero entries", repack(2001, lambda e: [], count=0), "No file require to extract", UNPACKED,
     False, wine("No file require to extract, process aborted!")),
    # The DOS reader refuses neither: no files, or an empty one.
    ("image with zero entries", repack(2002, lambda e: [], count=0), "No file require to extract",
     (1, "Fail to open BIOS bin file, can't get checksum", []), False, None),
    ("DOS zero-size entry", repack(2000, set_field(1, "data", b"")), "Invalid data file size", UNPACKED,
     False, None),
    ("image checksum mismatch", repack(2002, set_field(0, "checksum", 0x1234), fix=False),
     "checksum 0x1234 recorded", (1, "The BIOS bin file has destroyed", []), True,
     wine("ME bin checksum failed, ME flash aborted!", "tools_only")),
    ("six DOS entries", repack(2000, add((b"A.EXE", b"a"), (b"B.EXE", b"b"), (b"C.EXE", b"c"), (b"D.EXE", b"d"))),
     "Too many files in the data file", (1, "Too many files in the data file", []), True, None),
    # No record: the DOS program reads zeros, the Windows program copies none.
    ("empty option record", empty_record, "option record: length field 0",
     (1, "Fail to open BIOS bin file, can't get checksum", []), True,
     wine("All files successfully extract to the specified folder.", "kept", "message-only", "information")),
    ("PE checksum mismatch", pe_checksum_wrong, "PE checksum", UNPACKED, False, None),
    # The loader finds no record (option word 0: the dialog stays hidden)
    # and no tools package.
    ("root names counted as ids", ids_as_names, "does not find the type SETUP", UNPACKED, False,
     wine("Fail to extract the data, extracting process aborted!", dialog="message-only")),
    ("SETUP ids out of order", setup_ids_swapped, "does not find SETUP 2000", UNPACKED, False,
     wine("Fail to extract the data, extracting process aborted!", dialog="message-only")),
    # Files that once made pkgtool copy without bound: 6,000 sections each
    # claiming the whole file, a tree that shares its parts.
    ("6,000 sections claiming the whole file", many_sections(6000), "not a readable Windows program",
     UNPACKED, False, None),
    ("20,000 sections claiming the whole file", many_sections(20000), "not a readable Windows program",
     UNPACKED, False, None),
    ("resource tree of 500 x 500 sharing its parts", shared_resource_tree(500),
     "the resources' data add up to more than the file", UNPACKED, False, None),
    ("resource tree of 1000 x 1000 sharing its parts", shared_resource_tree(1000),
     "the resources' data add up to more than the file", UNPACKED, False, None),
    ("line feed in szMEVersion", record_text(szMEVersion="1\nimage=../SECRET"), "szMEVersion holds a control character",
     (1, "The system ID is different", []), False, None),
]


# --- the base package --------------------------------------------------------

IDENTITY = "$QK$B2$A04$122109$D1$Orvel Tower 440$0000"


def build_base(work, bin_dir):
    """The sound package every row damages, built with the real front ends."""
    rnd = random.Random(12)
    dos, win = os.path.join(work, "dos"), os.path.join(work, "win")
    os.makedirs(dos)
    os.makedirs(win)
    files = {os.path.join(dos, "AFUDOS.EXE"): bytes(rnd.randrange(256) for _ in range(3000)),
             os.path.join(dos, "MEINFO.EXE"): b"me tool " * 40,
             os.path.join(win, "FLASH.SYS"): bytes(rnd.randrange(256) for _ in range(3000)),
             os.path.join(win, "FLASHW.exe"): b"flash utility " * 40,
             os.path.join(win, "MEInfoWin.exe"): b"me info " * 30,
             os.path.join(work, "IMAGE.BIN"): bytes(rnd.randrange(256) for _ in range(8192))}
    for path, data in files.items():
        with open(path, "wb") as f:
            f.write(data)
    pkg = os.path.join(work, "base.exe")
    subprocess.run([os.path.join(bin_dir, "pkgtool"), "build", "-o", pkg,
                    "--template", os.path.join(bin_dir, "flashpack-win.exe"),
                    "--dos-stub", os.path.join(bin_dir, "FLASHDOS.EXE"), "--win-tools", win, "--dos-tools", dos,
                    "--image", os.path.join(work, "IMAGE.BIN"), "--flasher", "FLASHW.exe",
                    "--dos-flasher", "AFUDOS.EXE", "--bios-info", IDENTITY, "--me-version", "6.0.0.1126",
                    "--option", "0x7"], check=True, capture_output=True)
    with open(pkg, "rb") as f:
        return f.read()


def run_dos_host(bin_dir, tmp, data, timeout=120):
    """The DOS program's host build with `data` as its own file (argv[0]),
    in a scratch world under tmp: prog/UPDATE.EXE, run in work/.  A dict:
    code (None when it outlived `timeout`), text (the console), left (the
    names in work, lower case), prog and world (what those folders hold),
    untouched (the program file is as it was); the world is removed."""
    world = tempfile.mkdtemp(prefix="row-", dir=tmp)
    prog, work = os.path.join(world, "prog"), os.path.join(world, "work")
    os.makedirs(prog)
    os.makedirs(work)
    self_path = os.path.join(prog, "UPDATE.EXE")
    with open(self_path, "wb") as f:
        f.write(data)
    env = {"PATH": "/usr/bin:/bin", "COMSPEC": "C:\\COMMAND.COM"}
    try:
        r = subprocess.run([self_path], executable=os.path.join(bin_dir, "flashdos-host"), cwd=work, env=env,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=timeout)
        code, text = r.returncode, r.stdout.decode("latin-1")
    except subprocess.TimeoutExpired:
        code, text = None, ""
    with open(self_path, "rb") as f:
        untouched = f.read() == data
    out = {"code": code, "text": text, "left": {n.lower() for n in os.listdir(work)}, "prog": os.listdir(prog),
           "world": sorted(os.listdir(world)), "untouched": untouched}
    shutil.rmtree(world)
    return out


def left_names(pe, names):
    """The row's files: "dos" and "image" stand for those payloads' files."""
    out = set()
    for n in names:
        if n in ("dos", "image"):
            rid = 2000 if n == "dos" else 2002
            out |= {e["name"].rstrip(b"\0").decode().lower() for e in read_payload(pe, rid)}
        else:
            out.add(n)
    return out


class WithBase:
    """For a test class: cls.base, the sound package every row damages,
    built once from the programs in cls.BIN into cls.tmp (removed after)."""
    BIN = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.mkdtemp(prefix="damaged-")
        cls.base = build_base(os.path.join(cls.tmp, "base"), cls.BIN)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)
        super().tearDownClass()

    def write(self, name, data):
        """data as the file `name` in cls.tmp; its path."""
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


# --- seeded random damage ----------------------------------------------------
# For the agreement test: one-byte flips in every region of the file,
# lengths off by one, truncations and duplicated blocks, the PE checksum
# fixed after each, so that only the damage itself tells.


def regions(pe):
    """{name: (start, end)}: the file's parts, each a place a flip lands."""
    lf = peread.lfanew(pe)
    optsize = struct.unpack_from("<H", pe, lf + 20)[0]
    table = lf + 24 + optsize
    secs = peread.sections(pe)
    out = {"DOS header": (0, lf), "PE headers": (lf, table), "section table": (table, table + 40 * len(secs))}
    start, end = peread.dos_load_module(pe)
    out["DOS program"] = (start, end)
    names = []
    for i in range(len(secs)):
        raw = table + 40 * i
        names.append(pe[raw:raw + 8].rstrip(b"\0").decode("latin-1"))
    blocks = {rid: block(pe, rid) for rid in (2000, 2001, 2002, 2003)}
    for rid, (off, size) in blocks.items():
        head = 0 if rid == 2001 else 16
        if head:
            out["block %d header" % rid] = (off, off + head)
        out["block %d body" % rid] = (off + head, off + size)
    rsrc = resource_base(pe)
    for name, s in zip(names, secs):
        if s.raw <= rsrc < s.raw + s.rawsize:
            first = min(off for off, _ in blocks.values())
            out["resource directory"] = (s.raw, first)
            last = max(off + size for off, size in blocks.values())
            out["resources after the blocks"] = (last, s.raw + s.rawsize)
        else:
            out["section " + name] = (s.raw, s.raw + s.rawsize)
    return {k: v for k, v in out.items() if v[1] > v[0]}


def _length_fields(pe):
    """(name, offset, width) of every length a reader trusts."""
    fields = [("e_cblp", 2, 2), ("e_cp", 4, 2), ("e_cparhdr", 8, 2)]
    for rid in (2000, 2002, 2003):
        off, _ = block(pe, rid)
        fields.append(("block %d length" % rid, off + 12, 4))
    for rid, (entry_at, _off, _size) in sorted(peread.resources(pe, SETUP).items()):
        fields.append(("resource %d size" % rid, entry_at + 4, 4))
    for i in range(len(peread.sections(pe))):
        at = peread.optional_header(pe) + struct.unpack_from("<H", pe, peread.lfanew(pe) + 20)[0] + 40 * i
        fields.append(("section %d raw size" % i, at + 16, 4))
    return fields


def random_damage(pe, rnd):
    """(label, damaged bytes) of one damage picked by `rnd`."""
    kind = rnd.choice(["flip"] * 6 + ["length", "truncate", "duplicate"])
    b = bytearray(pe)
    if kind == "flip":
        regs = regions(pe)
        name = rnd.choice(sorted(regs))
        start, end = regs[name]
        at = rnd.randrange(start, end)
        mask = 1 << rnd.randrange(8) if rnd.random() < 0.5 else rnd.randrange(1, 256)
        b[at] ^= mask
        label = "flip %s +0x%X ^0x%02X" % (name, at - start, mask)
    elif kind == "length":
        name, at, width = rnd.choice(_length_fields(pe))
        fmt = "<H" if width == 2 else "<I"
        delta = rnd.choice((-1, 1))
        v = (struct.unpack_from(fmt, b, at)[0] + delta) % (1 << (8 * width))
        struct.pack_into(fmt, b, at, v)
        label = "%s %+d" % (name, delta)
    elif kind == "truncate":
        at = rnd.randrange(1, len(pe))
        b = b[:at]
        label = "cut at 0x%X of 0x%X" % (at, len(pe))
    else:
        rid = rnd.choice((2000, 2002, 2003))
        off, size = block(pe, rid)
        copy = bytes(b[off:off + size])
        where = rnd.choice(("end", "slack"))
        if where == "slack":
            at = header_slack(pe)
            room = peread.size_of_headers(pe) - at
            if room >= 16 and not any(b[at:at + 16]):
                # The marker and a length that stays in the slack.
                b[at:at + 16] = copy[:12] + struct.pack("<I", max(0, min(room - 16, 64)))
            else:
                where = "end"
        if where == "end":
            b += copy
        label = "block %d duplicated at the %s" % (rid, where)
    if len(b) >= 0x40 and peread.lfanew(b) + 24 + 68 <= len(b):
        b = bytearray(fix_checksum(bytes(b)))
    return label, bytes(b)


def random_damages(pe, seed, count):
    """`count` seeded damages of pe, the same for the same seed."""
    rnd = random.Random(seed)
    return [random_damage(pe, rnd) for _ in range(count)]
