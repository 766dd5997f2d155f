"""The blocks of a package as the tests make and change them: the markers
(spelled here in two parts, so that no file of the tests holds a whole
one), the 16-byte block header, the streams and the payload's entries."""
import struct
import zlib

import peread

SETUP = "SETUP"   # the resource type of every block
MARKERS = {2000: b"$_DOS__" + b"EXE_$", 2002: b"$_BIN_" + b"FILE_$", 2003: b"$__OPTI" + b"ON__$"}
# The option record's texts: offset in the record and width.
RECORD_FIELDS = {"szAutoExecFile": (4, 520), "szAutoExecFileDOS": (524, 520), "szBinFile": (1044, 260),
                 "szBiosInfo": (1304, 128), "szMEVersion": (1432, 20)}


def block_body(data, bid):
    """(file offset, bytes) of the body of marked block `bid`."""
    at = data.index(MARKERS[bid])
    n, = struct.unpack_from("<I", data, at + 12)
    return at + 16, data[at + 16:at + 16 + n]


def with_wrong_image_adler(src, dst):
    """Writes `src`'s package to `dst` with its image stream ending in a
    wrong Adler-32 sum."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    at, body = block_body(data, 2002)
    data[at + len(body) - 1] ^= 0xFF
    with open(dst, "wb") as f:
        f.write(data)


def with_marked_block(data, bid, body, length=None, last=False):
    """The file with the body of marked block `bid` replaced and its length
    field to match (or `length`), moved to the end of the file when last.
    The DOS program finds its blocks by their markers, so the Windows part
    need not stay sound."""
    at, old = block_body(data, bid)
    rest = data[:at - 16] + data[at + len(old):]
    block = MARKERS[bid] + struct.pack("<I", len(body) if length is None else length) + body
    return rest + block if last else data[:at - 16] + block + data[at + len(old):]


def rename_entry(merged, old, new):
    """A merged payload with the entry named `old` named `new`."""
    count, = struct.unpack_from("<I", merged)
    out = bytearray(merged)
    for i in range(count):
        at = 4 + 300 * i + 40
        if bytes(out[at:at + 260]).split(b"\0")[0] == old.encode():
            out[at:at + 260] = new.encode().ljust(260, b"\0")
            return bytes(out)
    raise KeyError(old)


def with_record(data, **fields):
    """The file with texts of the option record in block 2003 replaced."""
    at, _ = block_body(data, 2003)
    out = bytearray(data)
    for name, text in fields.items():
        off, width = RECORD_FIELDS[name]
        out[at + off:at + off + width] = text.encode().ljust(width, b"\0")
    return bytes(out)


def with_length(block, body):
    """The 16-byte header of `block` before `body`, its length field fixed."""
    return block[:12] + struct.pack("<I", len(body)) + body


def stream(data, wbits=10):
    """A package stream: the default level and, unless told, a 1 KB window."""
    c = zlib.compressobj(6, zlib.DEFLATED, wbits)
    return c.compress(data) + c.flush()


def filetime(ns):
    """The FILETIME (100 ns steps since 1601) of a time in ns since 1970."""
    return ns // 100 + 116444736000000000


def payload(entries, count=None, time=0):
    """A payload: the count (unless told, the number of entries), an entry
    for each file, then the files' data.  entries: (name, data, checksum or
    None, size or None); None gives the true value."""
    n = len(entries) if count is None else count
    out = struct.pack("<I", n)
    body = b""
    for i, (name, data, checksum, size) in enumerate(entries):
        cs = (sum(data) & 0xFFFF) if checksum is None else checksum
        sz = len(data) if size is None else size
        out += struct.pack("<IIQQQII", i, cs, time, time, time, 0, sz) + name.encode().ljust(260, b"\0")
        body += data
    return out + body


def resource_block(pe, bid):
    """Block `bid` as its resource holds it."""
    _entry, offset, size = peread.resources(pe, SETUP)[bid]
    return pe[offset:offset + size]


def set_block(pe, bid, data):
    """Puts `data` in place of block `bid` in the bytearray `pe`, with its
    resource's size to match; it must not grow."""
    entry, offset, size = peread.resources(pe, SETUP)[bid]
    assert len(data) <= size, "the new block must fit the old one's room"
    pe[offset:offset + len(data)] = data
    struct.pack_into("<I", pe, entry + 4, len(data))
