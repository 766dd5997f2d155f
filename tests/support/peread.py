"""Reading PE files (PE32 and PE32+): the headers, the section table, the
data directories and the resource tree, from the bytes of the file."""
import collections
import struct

Section = collections.namedtuple("Section", "vsize va rawsize raw")

RESOURCE_DIRECTORY = 2
SECURITY_DIRECTORY = 4


def lfanew(pe):
    """The file offset of the "PE\\0\\0" signature."""
    return struct.unpack_from("<I", pe, 0x3C)[0]


def dos_load_module(pe):
    """(start, end): the file bytes DOS loads, from e_cparhdr paragraphs to
    the image size that e_cp and e_cblp give."""
    cblp, cp, _crlc, cparhdr = struct.unpack_from("<HHHH", pe, 2)
    return cparhdr * 16, (cp - 1) * 512 + (cblp or 512) if cp else 0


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


def is_pe32_plus(pe):
    return struct.unpack_from("<H", pe, optional_header(pe))[0] == 0x20B


def machine(pe):
    """The COFF machine: 0x14C for i386 (x86), 0x8664 for x86-64 (x64)."""
    return struct.unpack_from("<H", pe, lfanew(pe) + 4)[0]


def directory_offset(pe, index):
    """The file offset of data directory `index` (RVA, size)."""
    return optional_header(pe) + (112 if is_pe32_plus(pe) else 96) + 8 * index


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


def resources(pe, type_key):
    """{id: (file offset of the data entry, file offset of the data, size)}
    of the resources of type `type_key`: a name, or a number (24, RT_MANIFEST)."""
    table = sections(pe)
    rva, = struct.unpack_from("<I", pe, directory_offset(pe, RESOURCE_DIRECTORY))
    base = rva_to_offset(pe, rva, table)

    def entries(d):
        named, ids = struct.unpack_from("<HH", pe, base + d + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", pe, base + d + 16 + 8 * i)

    found = {}
    for name, target in entries(0):
        if isinstance(type_key, int):
            if name != type_key:
                continue
        else:
            if not name & 0x80000000:
                continue
            at = base + (name & 0x7FFFFFFF)
            n, = struct.unpack_from("<H", pe, at)
            if pe[at + 2:at + 2 + 2 * n].decode("utf-16-le") != type_key:
                continue
        for rid, t2 in entries(target & 0x7FFFFFFF):
            for _lang, t3 in entries(t2 & 0x7FFFFFFF):
                entry = base + t3
                data_rva, size = struct.unpack_from("<II", pe, entry)
                found[rid] = (entry, rva_to_offset(pe, data_rva, table), size)
    return found
