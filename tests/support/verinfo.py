"""Reading a VS_VERSIONINFO resource (RT_VERSION) from its bytes, written
here apart from pkgtool's own reader: the fixed part's versions, the
string tables and the translations."""
import struct

RT_VERSION = 16


def _node(b, at):
    """(length, value length, type, key, value offset, children offset)."""
    length, vlen, vtype = struct.unpack_from("<HHH", b, at)
    k = at + 6
    while b[k:k + 2] != b"\0\0":
        k += 2
    key = b[at + 6:k].decode("utf-16-le")
    value = (k + 2 + 3) & ~3
    vbytes = vlen * 2 if vtype == 1 else vlen
    return length, vlen, vtype, key, value, (value + vbytes + 3) & ~3


def _children(b, start, end):
    at = start
    while at < end:
        n = _node(b, at)
        yield at, n
        at = (at + n[0] + 3) & ~3


def parse(b):
    """{"fileVersion": "a.b.c.d", "productVersion": ..., "tables": {key: {name:
    value}}, "translations": [(language, code page)]}"""
    length, vlen, _t, key, value, kids = _node(b, 0)
    assert key == "VS_VERSION_INFO" and vlen == 52, (key, vlen)
    fixed = struct.unpack_from("<13I", b, value)
    assert fixed[0] == 0xFEEF04BD

    def version(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    out = {"fileVersion": version(fixed[2], fixed[3]), "productVersion": version(fixed[4], fixed[5]),
           "tables": {}, "translations": []}
    for at, (n, _vl, _ty, k, _v, c) in _children(b, kids, length):
        for tat, (tn, _tvl, _tty, tk, _tv, tc) in _children(b, c, at + n):
            if k == "StringFileInfo":
                strings = out["tables"].setdefault(tk, {})
                for sat, (sn, svl, sty, sk, sv, _sc) in _children(b, tc, tat + tn):
                    assert sty == 1
                    text = b[sv:sv + 2 * svl].decode("utf-16-le")
                    strings[sk] = text.split("\0")[0]
            else:
                assert k == "VarFileInfo" and tk == "Translation", (k, tk)
                for i in range(_tvl // 4):
                    out["translations"].append(struct.unpack_from("<HH", b, _tv + 4 * i))
    return out
