#!/usr/bin/env python3
"""The PE readers people open packages with, on packages of both templates
(x86, x64) built from the real front ends: each lists the SETUP resources
2000 to 2003 with their sizes and the dialog 102, without an error or a
warning.  A package of the older layout (the PE headers behind the DOS
program) still inspects, verifies and extracts; 7-Zip refuses that one.

usage: test_readers.py   (FLASHPACK_BIN from the environment)
"""
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peread  # noqa: E402

BIN = os.path.abspath(os.environ.get("FLASHPACK_BIN", os.path.join(HERE, "..", "..", "build", "bin")))
PKGTOOL = os.path.join(BIN, "pkgtool")
FLASHDOS = os.path.join(BIN, "FLASHDOS.EXE")
VERSION = subprocess.run([os.path.join(BIN, "pkgtool"), "--version"], capture_output=True, text=True).stdout.split()[-1]
RT_DIALOG = 5
# What each reader must find: SETUP 2000..2003 and the dialog.
WANTED = ["SETUP/2000", "SETUP/2001", "SETUP/2002", "SETUP/2003", "DIALOG/102"]

# pefile comes with Debian's python3, which need not be the one running this.
PEFILE_SCRIPT = r"""
import json, sys, pefile
pe = pefile.PE(sys.argv[1])
found = {}
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    kind = str(t.name) if t.name is not None else pefile.RESOURCE_TYPE.get(t.id, str(t.id))
    for r in t.directory.entries:
        for lang in r.directory.entries:
            found["%s/%s" % (kind.replace("RT_", ""), r.id)] = lang.data.struct.Size
print(json.dumps({"warnings": pe.get_warnings(), "resources": found}))
"""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def pefile_python():
    for py in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(py) and subprocess.run([py, "-c", "import pefile"], capture_output=True).returncode == 0:
            return py
    return None


# --- each reader: (command, what it lists) ------------------------------------
# A parser gets the run's output and gives {"SETUP/2000": size, ...}.

def parse_pefile(r):
    d = json.loads(r.stdout)
    if d["warnings"]:
        raise AssertionError("pefile warns: %s" % d["warnings"])
    return d["resources"]


def parse_objdump(r):
    found, kind, name = {}, None, None
    for line in r.stdout.splitlines():
        m = re.match(r"[0-9a-f]+( +)Entry: (?:name: \[[^]]*\]: (\S+)|ID: 0x([0-9a-f]+)),", line)
        if m and len(m.group(1)) == 3:
            kind = m.group(2) or {RT_DIALOG: "DIALOG"}.get(int(m.group(3), 16), m.group(3))
        elif m and len(m.group(1)) == 5:
            name = int(m.group(3), 16)
        m = re.match(r"[0-9a-f]+ +Leaf: Addr: 0x[0-9a-f]+, Size: 0x([0-9a-f]+)", line)
        if m:
            found["%s/%d" % (kind, name)] = int(m.group(1), 16)
    return found


def parse_winedump(r):
    found, key = {}, None
    for line in r.stdout.splitlines():
        m = re.match(r'  (?:L"(\w+)"|(\w+)) Name=([0-9a-f]{4}) Language=', line)
        if m:
            key = "%s/%d" % (m.group(1) or m.group(2), int(m.group(3), 16))
            found[key] = 0
        elif key and re.match(r"    [0-9a-f]{8}: ", line):
            found[key] += len(re.findall(r"[0-9a-f]{2}", line[14:14 + 47]))
    return found


def parse_readobj(r):
    found, kind, name = {}, None, None
    for line in r.stdout.splitlines():
        m = re.match(r"  Type: (\w+)", line)
        if m:
            kind = m.group(1)
        m = re.match(r"    Name: \(ID (\d+)\)", line)
        if m:
            name = int(m.group(1))
        m = re.match(r" +DataSize: (\d+)", line)
        if m:
            found["%s/%d" % (kind, name)] = int(m.group(1))
    return found


def parse_wrestool(r):
    found = {}
    for m in re.finditer(r"--type=(?:'(\w+)'|(\d+)) --name=(\d+) .*size=(\d+)\]", r.stdout):
        kind = m.group(1) or {RT_DIALOG: "DIALOG"}.get(int(m.group(2)), m.group(2))
        found["%s/%s" % (kind, m.group(3))] = int(m.group(4))
    return found


def parse_7zip(r):
    if re.search(r"warning|error", r.stdout + r.stderr, re.I):
        raise AssertionError("7-Zip: " + r.stdout[-2000:] + r.stderr)
    found = {}
    for m in re.finditer(r"^Path = \.rsrc/\d+/(\w+)/(\d+)\nSize = (\d+)$", r.stdout, re.M):
        found["%s/%s" % m.group(1, 2)] = int(m.group(3))
    return found


def seven_zip():
    return shutil.which("7zz") or shutil.which("7z")


OBJDUMP = {"x86": "i686-w64-mingw32-objdump", "x64": "x86_64-w64-mingw32-objdump"}
READERS = [
    # name, command for (package, arch), parser
    ("pefile", lambda p, a: [pefile_python() or "python3", "-c", PEFILE_SCRIPT, p], parse_pefile),
    ("objdump -x", lambda p, a: [OBJDUMP[a], "-x", p], parse_objdump),
    ("winedump", lambda p, a: ["winedump", "-j", "resource", p], parse_winedump),
    ("llvm-readobj", lambda p, a: ["llvm-readobj", "--coff-resources", p], parse_readobj),
    ("wrestool", lambda p, a: ["wrestool", "-l", p], parse_wrestool),
    ("7-Zip", lambda p, a: [seven_zip() or "7zz", "l", "-slt", p], parse_7zip),
]


def older_layout(pe, dos):
    """The package as builds made it before: the DOS program whole, the PE
    headers at the next 8 bytes behind it, the sections where they are."""
    lf = peread.lfanew(pe)
    optsize, = struct.unpack_from("<H", pe, lf + 20)
    end = peread.optional_header(pe) + optsize + 40 * len(peread.sections(pe))
    at = (len(dos) + 7) // 8 * 8
    soh = peread.size_of_headers(pe)
    assert at + end - lf <= soh, "the older layout needs the same SizeOfHeaders"
    b = bytearray(dos.ljust(at, b"\0") + pe[lf:end])
    b = b.ljust(soh, b"\0") + pe[soh:]
    struct.pack_into("<I", b, 0x3C, at)
    return peread.with_checksum(bytes(b))


class Packages(unittest.TestCase):
    """A package of each architecture, built once for the suite."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="readers-")
        win, dos = os.path.join(cls.tmp, "win"), os.path.join(cls.tmp, "dos")
        os.makedirs(win)
        os.makedirs(dos)
        # Fixed bytes and times: the same packages every run.
        rnd = random.Random(1)
        write(os.path.join(win, "FLASHWIN.EXE"), rnd.randbytes(5000))
        write(os.path.join(win, "MEInfoWin.exe"), b"me tool " * 100)
        write(os.path.join(dos, "AFUDOS.EXE"), rnd.randbytes(3000))
        write(os.path.join(dos, "MEINFO.EXE"), b"meinfo" * 50)
        image = os.path.join(cls.tmp, "BIOS.ROM")
        write(image, bytes(range(256)) * 256)
        for d, names in ((win, ("FLASHWIN.EXE", "MEInfoWin.exe")), (dos, ("AFUDOS.EXE", "MEINFO.EXE")), (cls.tmp, ("BIOS.ROM",))):
            for n in names:
                os.utime(os.path.join(d, n), (1600000000, 1600000000))
        cls.inputs = ["--win-tools", win, "--dos-tools", dos, "--image", image, "--flasher", "FLASHWIN.EXE",
                      "--dos-flasher", "AFUDOS.EXE", "--bios-info", "$QK$B2$A03$122109$D1$Orvel Tower 440$0000",
                      "--me-version", "6.0.0.1126", "--option", "7"]
        cls.pkgs = {}
        for arch in ("x86", "x64"):
            cls.pkgs[arch] = os.path.join(cls.tmp, "%s.exe" % arch)
            r = cls.build(cls.pkgs[arch], arch)
            assert r.returncode == 0 and r.stderr == "", r.stderr

    @classmethod
    def build(cls, out, arch, stub=FLASHDOS):
        return subprocess.run([PKGTOOL, "build", "-o", out, "--arch", arch, "--dos-stub", stub] + cls.inputs,
                              capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def expected(self, data):
        want = {"SETUP/%d" % i: size for i, (_e, _at, size) in peread.resources(data, "SETUP").items()}
        want["DIALOG/102"] = peread.resources(data, RT_DIALOG)[102][2]
        self.assertEqual(sorted(want), sorted(WANTED))
        return want


class Readers(Packages):
    def test_every_reader_lists_the_blocks_and_the_dialog(self):
        for arch, pkg in sorted(self.pkgs.items()):
            want = self.expected(read(pkg))
            for name, command, parse in READERS:
                with self.subTest(reader=name, arch=arch):
                    cmd = command(pkg, arch)
                    self.assertTrue(shutil.which(cmd[0]), "%s is not installed (scripts/deps.sh)" % cmd[0])
                    r = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr.strip(), "", name)
                    got = parse(r)
                    self.assertEqual({k: got.get(k) for k in WANTED}, want, name)

    def test_objdump_lists_every_block_whatever_their_sizes(self):
        # objdump ends its listing at data that ends the section; the
        # Windows block is laid last, so a block whose size is a whole
        # number of 8 bytes ended the listing early.
        aligned = 0
        for size in range(4000, 4032):
            with self.subTest(tool_size=size):
                folder = os.path.join(self.tmp, "sizes", str(size))
                os.makedirs(folder)
                write(os.path.join(folder, "FLASHWIN.EXE"), random.Random(size).randbytes(size))
                write(os.path.join(folder, "MEInfoWin.exe"), b"me tool " * 100)
                # The entries' times are in the stream: fixed, so the block
                # sizes are the same on every machine.
                for n in ("FLASHWIN.EXE", "MEInfoWin.exe"):
                    os.utime(os.path.join(folder, n), (1600000000, 1600000000))
                pkg = os.path.join(folder, "p.exe")
                inputs = list(self.inputs)
                inputs[inputs.index("--win-tools") + 1] = folder
                r = subprocess.run([PKGTOOL, "build", "-o", pkg, "--arch", "x86", "--dos-stub", FLASHDOS] + inputs,
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                data = read(pkg)
                aligned += peread.resources(data, "SETUP")[2001][2] % 8 == 0
                r = subprocess.run([OBJDUMP["x86"], "-x", pkg], capture_output=True, text=True, errors="replace")
                got = parse_objdump(r)
                self.assertEqual({k: got.get(k) for k in WANTED}, self.expected(data))
        self.assertGreater(aligned, 0, "no package here has the case")

    def test_the_dos_program_and_the_sections_stay_where_they_are_loaded(self):
        dos = read(FLASHDOS)
        start, end = peread.dos_load_module(dos)
        for arch, pkg in sorted(self.pkgs.items()):
            with self.subTest(arch):
                data = read(pkg)
                lf = peread.lfanew(data)
                self.assertLess(lf, 0x1000)
                self.assertEqual(lf % 8, 0)
                at, until = peread.dos_load_module(data)
                optsize, = struct.unpack_from("<H", data, lf + 20)
                self.assertLessEqual(peread.optional_header(data) + optsize + 40 * len(peread.sections(data)), at)
                self.assertEqual(data[at:until], dos[start:end])
                # The fields DOS starts it with: memory, stack, entry, relocations.
                self.assertEqual(data[6:8] + data[0x0A:0x1A], dos[6:8] + dos[0x0A:0x1A])
                self.assertLessEqual(until, peread.size_of_headers(data))
                # The older layout has the same sections at the same offsets.
                old = older_layout(data, dos)
                for s, o in zip(peread.sections(data), peread.sections(old)):
                    self.assertEqual(s, o)
                    self.assertEqual(s.raw % 512, 0)
                    self.assertEqual(data[s.raw:s.raw + s.rawsize], old[o.raw:o.raw + o.rawsize])


class FrontEnds(Packages):
    """verify, inspect and diff name the front ends a package carries; a
    changed byte of either is unknown until its build is given."""

    def changed(self, name, data, at):
        b = bytearray(data)
        b[at] ^= 0x01
        path = os.path.join(self.tmp, name)
        write(path, peread.with_checksum(bytes(b)))
        return path

    def test_named_and_refused_when_changed(self):
        for arch, pkg in sorted(self.pkgs.items()):
            with self.subTest(arch=arch):
                data = read(pkg)
                r = subprocess.run([PKGTOOL, "verify", pkg], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertEqual(r.stdout.splitlines()[1], "front ends: flashpack %s, %s" % (VERSION, arch))
                text = subprocess.run([PKGTOOL, "inspect", pkg], capture_output=True, text=True).stdout
                self.assertIn("\nfront ends: flashpack %s, %s\n" % (VERSION, arch), text)
                d = json.loads(subprocess.run([PKGTOOL, "inspect", "--json", pkg], capture_output=True, text=True).stdout)
                self.assertEqual((d["frontEnds"]["dosProgram"], d["frontEnds"]["windowsProgram"],
                                  d["frontEnds"]["architecture"], d["frontEnds"]["known"]),
                                 ("flashpack " + VERSION, "flashpack " + VERSION, arch, True))
                text_at = next(s.raw for s in peread.sections(data))
                start, _end = peread.dos_load_module(data)
                for part, at, fault, option in (
                        ("DOS", start + 0x100, "the DOS program is none of the front ends pkgtool knows", "--dos-stub"),
                        ("Windows", text_at + 0x100, "the Windows program (%s) is none of the front ends" % arch,
                         "--template")):
                    bad = self.changed("%s-%s.exe" % (arch, part), data, at)
                    r = subprocess.run([PKGTOOL, "verify", bad], capture_output=True, text=True)
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn(fault, r.stdout)
                    self.assertIn("give the build it was made with as " + option, r.stdout)
                    self.assertIn("%s program unknown" % part, r.stdout.splitlines()[1])
                    # The build it was made with, given: known by its path.
                    if part == "DOS":
                        prog = os.path.join(self.tmp, "CHANGED.EXE")
                        d = bytearray(read(FLASHDOS))
                        d[peread.dos_load_module(d)[0] + 0x100] ^= 0x01
                        write(prog, bytes(d))
                        r = subprocess.run([PKGTOOL, "verify", "--dos-stub", prog, bad], capture_output=True, text=True)
                        self.assertEqual(r.returncode, 0, r.stdout)
                        self.assertIn("DOS program %s, Windows program flashpack %s (%s)" % (prog, VERSION, arch),
                                      r.stdout.splitlines()[1])
                    r = subprocess.run([PKGTOOL, "diff", "--json", pkg, bad], capture_output=True, text=True)
                    j = json.loads(r.stdout)
                    self.assertTrue(j["frontEnds"]["a"]["known"])
                    self.assertFalse(j["frontEnds"]["b"]["known"])
                    r = subprocess.run([PKGTOOL, "diff", pkg, bad], capture_output=True, text=True)
                    self.assertIn("front ends   A flashpack %s, %s\n" % (VERSION, arch), r.stdout)

    def test_a_file_given_that_is_no_front_end(self):
        r = subprocess.run([PKGTOOL, "verify", "--template", os.path.join(self.tmp, "BIOS.ROM"), self.pkgs["x86"]],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("BIOS.ROM: neither a Windows program", r.stderr)


class OlderLayout(Packages):
    def test_inspect_verify_and_extract_read_both_layouts(self):
        dos = read(FLASHDOS)
        for arch, pkg in sorted(self.pkgs.items()):
            old = os.path.join(self.tmp, "old-%s.exe" % arch)
            write(old, older_layout(read(pkg), dos))
            reports = {}
            for layout, path, where in (("new", pkg, "in the DOS program's header"),
                                        ("old", old, "behind the DOS program")):
                with self.subTest(arch=arch, layout=layout):
                    r = subprocess.run([PKGTOOL, "verify", path], capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stdout)
                    r = subprocess.run([PKGTOOL, "inspect", path], capture_output=True, text=True)
                    self.assertIn("DOS program %d bytes, PE headers at 0x%X (%s)" %
                                  (len(dos), peread.lfanew(read(path)), where), r.stdout.split("\n")[0])
                    d = json.loads(subprocess.run([PKGTOOL, "inspect", "--json", path],
                                                  capture_output=True, text=True).stdout)
                    reports[layout] = [(p["id"], p["entries"]) for p in d["payloads"]]
                    out = os.path.join(self.tmp, "x-%s-%s" % (arch, layout))
                    r = subprocess.run([PKGTOOL, "extract", path, "-d", out], capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(read(os.path.join(out, "dos-stub.exe")), dos)
                    # Built again from what extract gave, under the same name (the
                    # version resource holds it): the package of today's layout.
                    again = os.path.join(self.tmp, "again", os.path.basename(pkg))
                    os.makedirs(os.path.dirname(again), exist_ok=True)
                    r = subprocess.run([PKGTOOL, "build", "--config", os.path.join(out, "package.ini"),
                                        "-o", again], capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(read(again), read(pkg))
            self.assertEqual(reports["old"], reports["new"])
            # What the layout is for: 7-Zip opens only the new one.
            r = subprocess.run([seven_zip() or "7zz", "l", old], capture_output=True, text=True)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("Cannot open the file as [PE] archive", r.stdout + r.stderr)

    def test_a_dos_program_with_a_header_past_4_kb_warns(self):
        # 1100 relocations: the DOS program's header alone passes 4 KB.
        dos = read(FLASHDOS)
        start, end = peread.dos_load_module(dos)
        relocs = 1100
        header = (0x40 + 4 * relocs + 15) // 16 * 16
        b = bytearray(dos[:0x40].ljust(header, b"\0") + dos[start:])
        image = end - start + header
        struct.pack_into("<HHHH", b, 2, image % 512, (image + 511) // 512, relocs, header // 16)
        struct.pack_into("<H", b, 0x18, 0x40)
        big = os.path.join(self.tmp, "BIGHDR.EXE")
        write(big, bytes(b))
        out = os.path.join(self.tmp, "big.exe")
        r = self.build(out, "x86", big)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("PE headers start past the first 4 KB", r.stderr)
        self.assertGreaterEqual(peread.lfanew(read(out)), 0x1000)
        # A DOS program of its own: verify is told the build.
        self.assertEqual(subprocess.run([PKGTOOL, "verify", "--dos-stub", big, out], capture_output=True).returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
