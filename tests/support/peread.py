"""Reading 64-bit PE files: the headers, the section table, the data
directories and the resource tree, from the bytes of the file."""
import collections
import struct

Section = collections.namedtuple("Section", "vsize va rawsize raw")

RESOURCE_DIRECTORY = 2
SECURITY_DIRECTORY = 4


def lfanew(pe):
    """The file offset of the "PE\\0\\0" signature."""
    return struct.unpack_from("<I", pe, 0x3C)[0]


def optional_header(pe):
    return lfanew(pe) + 24


def checksum_offset(pe):
    return optional_header(pe) + 64


def checksum(pe, at=None):
    """The PE checksum of the file with the field at `at` (the CheckSum
    field unless told) taken as 0, written here apart from pkgtool's own."""
    at = checksum_offset(pe) if at is None else at
    s = 0
    for i in range(0, len(pe), 2):
        if i in (at, at + 2):
            continue
        s += pe[i] | (pe[i + 1] << 8 if i + 1 < len(pe) else 0)
        s = (s & 0xFFFF) + (s >> 16)
    s = (s & 0xFFFF) + (s >> 16)
    return s + len(pe)


def with_checksum(pe):
    """The file with its CheckSum field set to its PE checksum."""
    b = bytearray(pe)
    struct.pack_into("<I", b, checksum_offset(b), checksum(b))
    return bytes(b)


def size_of_headers(pe):
    return struct.unpack_from("<I", pe, optional_header(pe) + 60)[0]


def directory_offset(pe, index):
    """The file offset of data directory `index` (RVA, size)."""
    return optional_header(pe) + 112 + 8 * index


def sections(pe):
    at = lfanew(pe)
    nsect, = struct.unpack_from("<H", pe, at + 6)
    optsize, = struct.unpack_from("<H", pe, at + 20)
    table = optional_header(pe) + optsize
    return [Section(*struct.unpack_from("<IIII", pe, table + 40 * i + 8)) for i in range(nsect)]


def rva_to_offset(pe, rva, table=None):
    for s in table or sections(pe):
        if s.va <= rva < s.va + max(s.vsize, s.rawsize):
            return rva - s.va + s.raw
    raise ValueError("rva outside sections")


def resources(pe, type_name):
    """{id: (file offset of the data entry, file offset of the data, size)}
    of the resources of the named type `type_name`."""
    table = sections(pe)
    rva, = struct.unpack_from("<I", pe, directory_offset(pe, RESOURCE_DIRECTORY))
    base = rva_to_offset(pe, rva, table)

    def entries(d):
        named, ids = struct.unpack_from("<HH", pe, base + d + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", pe, base + d + 16 + 8 * i)

    found = {}
    for name, target in entries(0):
        if not name & 0x80000000:
            continue
        at = base + (name & 0x7FFFFFFF)
        n, = struct.unpack_from("<H", pe, at)
        if pe[at + 2:at + 2 + 2 * n].decode("utf-16-le") != type_name:
            continue
        for rid, t2 in entries(target & 0x7FFFFFFF):
            for _lang, t3 in entries(t2 & 0x7FFFFFFF):
                entry = base + t3
                data_rva, size = struct.unpack_from("<II", pe, entry)
                found[rid] = (entry, rva_to_offset(pe, data_rva, table), size)
    return found
