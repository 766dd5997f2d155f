#!/usr/bin/env python3
"""pkgtool end to end: packages built from the mingw test templates (x86_64
and i686) and the tiny DOS program, checked by verify, objdump, Wine and
DOSBox; damaged packages and refused builds.

usage: test_pkgtool.py [SUITE]   (PKGTOOL, TEMPLATE, TEMPLATE32, STUB from the environment)
"""
import json
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import dosbox  # noqa: E402
import mzwrite  # noqa: E402
import peread  # noqa: E402
import verinfo  # noqa: E402
from pkgblocks import MARKERS, SETUP, block_body, resource_block, set_block, stream, with_length, with_record  # noqa: E402

PKGTOOL = os.environ.get("PKGTOOL", "")
TEMPLATE = os.environ.get("TEMPLATE", "")
TEMPLATE32 = os.environ.get("TEMPLATE32", "")
STUB = os.environ.get("STUB", "")
# Beside the main templates: debug sections and symbols behind .reloc, one
# without resources of its own, one with a debug directory.
VARIANTS = [TEMPLATE] + [os.path.join(os.path.dirname(TEMPLATE), n)
                         for n in ("template-g.exe", "template-bare.exe", "template-id.exe")] + \
           [TEMPLATE32] + [os.path.join(os.path.dirname(TEMPLATE32), n)
                           for n in ("template32-g.exe", "template32-bare.exe", "template32-id.exe")]
# Each template with its architecture and objdump's name for its format.
ARCHES = ((TEMPLATE, "x64", "pei-x86-64"), (TEMPLATE32, "x86", "pei-i386"))
RT_MANIFEST = 24

IDENTITY = "$QK$B2$A03$122109$D1$Orvel Tower 440$0000"
VENDOR = "Orvel Systems"
COPYRIGHT = "© 2026 Orvel Systems"
# Times in whole 100 ns steps, as a package keeps them.
T_ACCESS = 1_700_000_000_123_456_700
T_WRITE = 1_600_000_000_765_432_100


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, (bytes, bytearray)) else "w") as f:
        f.write(data)


# Every front end a build of these suites took: verify knows only the
# front ends pkgtool ships, so it is told the test builds, as a vendor
# with builds of their own tells it.
FRONT_ENDS = []


def run(*args, cwd=None, env=None):
    args = list(args)
    if args[:1] == ["build"]:
        for k, v in zip(args, args[1:]):
            path = os.path.abspath(os.path.join(cwd or ".", v))
            if k in ("--template", "--dos-stub") and path not in FRONT_ENDS:
                FRONT_ENDS.append(path)
    if args[:1] == ["verify"]:
        given = [f for f in FRONT_ENDS if os.path.isfile(f)]
        args[1:1] = [x for f in given for x in ("--dos-stub" if is_dos_program(f) else "--template", f)]
    return subprocess.run([PKGTOOL, *args], capture_output=True, text=True, cwd=cwd, env=env)


def is_dos_program(path):
    """A DOS program (no PE headers at e_lfanew)."""
    with open(path, "rb") as f:
        head = f.read(4096)
    at = struct.unpack_from("<I", head, 0x3C)[0] if len(head) >= 64 else 0
    return head[at:at + 4] != b"PE\0\0" if at + 4 <= len(head) else True


def peak_rss_kb(args):
    """The peak resident memory of a run, in KB, from a fresh parent."""
    code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], capture_output=True); "
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                              check=True).stdout)


def tool_version():
    return run("--version").stdout.split()[-1]


class Fixture:
    """Tool folders and an image with fixed times, and the build arguments."""

    def __init__(self, root):
        self.root = root
        self.win = os.path.join(root, "win")
        self.dos = os.path.join(root, "dos")
        os.makedirs(self.win)
        os.makedirs(self.dos)
        self.files = {
            os.path.join(self.win, "FLASHWIN.EXE"): os.urandom(5000),
            os.path.join(self.win, "driver.sys"): b"driver " * 300,
            os.path.join(self.win, "MEInfoWin.exe"): b"me tool " * 100,
            os.path.join(self.dos, "AFUDOS.EXE"): os.urandom(3000),
            os.path.join(self.dos, "MEINFO.EXE"): b"meinfo" * 50,
            os.path.join(root, "BIOS.ROM"): bytes(range(256)) * 64 + os.urandom(4096),
        }
        for i, (path, data) in enumerate(sorted(self.files.items())):
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, ns=(T_ACCESS + i * 100, T_WRITE + i * 1000))
        self.image = os.path.join(root, "BIOS.ROM")

    def args(self, out, **over):
        a = {"--template": TEMPLATE, "--dos-stub": STUB, "--win-tools": self.win,
             "--dos-tools": self.dos, "--image": self.image, "--flasher": "FLASHWIN.EXE",
             "--dos-flasher": "AFUDOS.EXE", "--bios-info": IDENTITY,
             "--me-version": "6.0.0.1126", "--option": "remove-folder|show-dialog|MEUF",
             "--vendor": VENDOR, "--copyright": COPYRIGHT}
        a.update(over)
        flat = ["build", "-o", out]
        for k, v in a.items():
            if v is not None:
                flat += [k, v]
        return flat


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pkgtool-")
        self.fx = Fixture(os.path.join(self.tmp, "in"))
        self.pkg = os.path.join(self.tmp, "pkg.exe")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def build(self, out=None, **over):
        r = run(*self.fx.args(out or self.pkg, **over))
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def inspect(self, path=None):
        r = run("inspect", path or self.pkg, "--json")
        return json.loads(r.stdout), r.returncode


class RoundTrip(Base):
    def test_built_package_is_sound_and_a_valid_pe(self):
        for template, arch, form in ARCHES:
            with self.subTest(arch):
                self.check_package(template, arch, form)

    def check_package(self, template, arch, form):
        self.build(**{"--template": template})
        r = run("verify", self.pkg)
        self.assertEqual(r.returncode, 0, r.stdout)
        d, rc = self.inspect()
        self.assertEqual(rc, 0)
        self.assertEqual(d["faults"], [])
        self.assertEqual(d["architecture"], arch)
        self.assertIn(", Windows program %s," % arch, run("inspect", self.pkg).stdout.split("\n")[0])
        self.assertEqual(d["record"]["options"], ["remove-folder", "show-dialog", "MEUF"])
        self.assertEqual(d["record"]["szBinFile"], "BIOS.ROM")

        data = read(self.pkg)
        # The template's manifest is kept byte for byte.
        t = read(template)
        _, at, size = peread.resources(t, RT_MANIFEST)[1]
        _, pat, psize = peread.resources(data, RT_MANIFEST)[1]
        self.assertEqual(data[pat:pat + psize], t[at:at + size])

        # The PE headers sit in the DOS program's header; DOS loads the
        # same bytes, started with the same fields.
        lfanew = peread.lfanew(data)
        self.assertEqual(lfanew, 0x40)
        stub = read(STUB)
        at, end = peread.dos_load_module(data)
        self.assertEqual(data[at:end], stub[slice(*peread.dos_load_module(stub))])
        self.assertEqual(data[6:8] + data[0x0A:0x3C], stub[6:8] + stub[0x0A:0x3C])
        self.assertEqual(data[lfanew:lfanew + 4], b"PE\0\0")
        ck = peread.checksum_offset(data)
        self.assertEqual(struct.unpack_from("<I", data, ck)[0], peread.checksum(data, ck))

        od = subprocess.run(["x86_64-w64-mingw32-objdump", "-x", self.pkg], capture_output=True, text=True)
        self.assertEqual(od.returncode, 0, od.stderr)
        self.assertIn("file format " + form, od.stdout)
        self.assertIn(".rsrc", od.stdout)
        self.assertNotIn("warning", od.stderr.lower())

        # Streams: 1 KB window, default level; payload entries in name order.
        blocks = {b["id"]: b for b in d["blocks"]}
        for bid in (2000, 2001, 2002):
            b = blocks[bid]
            at = b["marker"]["offset"] + 16 if "marker" in b else b["resource"]["offset"]
            self.assertEqual(data[at:at + 2], b"\x28\x91", bid)
        for bid in (2000, 2002, 2003):
            at = blocks[bid]["marker"]["offset"]
            self.assertEqual(data[at:at + 12], MARKERS[bid])
            self.assertEqual(data.count(MARKERS[bid]), 1)
            # The DOS program's scan ends before the Windows block.
            self.assertLess(at, blocks[2001]["resource"]["offset"])
        # Each stream is the one deflate of its merged payload would make,
        # whichever thread made it, piece by piece.
        for bid in (2000, 2001, 2002):
            b = blocks[bid]
            at, n = (b["marker"]["offset"] + 16, b["marker"]["length"]) if "marker" in b else \
                (b["resource"]["offset"], b["resource"]["size"])
            c = zlib.compressobj(-1, zlib.DEFLATED, 10, 8, zlib.Z_DEFAULT_STRATEGY)
            merged = zlib.decompress(data[at:at + n], 10)
            self.assertEqual(c.compress(merged) + c.flush(), data[at:at + n], bid)
        names = [e["name"] for e in d["payloads"][1]["entries"]]
        self.assertEqual(names, sorted(names))
        self.assertEqual(names, ["FLASHWIN.EXE", "MEInfoWin.exe", "driver.sys"])

    def test_every_template_form_gives_a_sound_pe(self):
        # A DOS program of 20 KB moves every file offset of the template.
        big = os.path.join(self.tmp, "BIG.EXE")
        write(big, read(STUB) + bytes(20000))
        for t in VARIANTS:
            with self.subTest(t):
                self.build(**{"--template": t, "--dos-stub": big})
                self.assertEqual(run("verify", self.pkg).returncode, 0)
                data = read(self.pkg)
                ck = peread.checksum_offset(data)
                self.assertEqual(struct.unpack_from("<I", data, ck)[0], peread.checksum(data, ck))
                od = subprocess.run(["x86_64-w64-mingw32-objdump", "-x", self.pkg],
                                    capture_output=True, text=True)
                self.assertEqual(od.returncode, 0, od.stderr)
                self.assertEqual(od.stderr, "")
                self.assertRegex(od.stdout, r"Entry 2 [0-9a-f]+ [0-9a-f]+ Resource Directory \[\.rsrc\]")
                self.assertRegex(od.stdout, r"Entry 5 [0-9a-f]+ [0-9a-f]+ Base Relocation Directory \[\.reloc\]")
                if t.endswith("-id.exe"):
                    # The debug directory's file offset followed its data.
                    offset = re.search(r"CodeView [0-9a-f]+ [0-9a-f]+ ([0-9a-f]+)", od.stdout)
                    self.assertIsNotNone(offset, od.stdout)
                    at = int(offset.group(1), 16)
                    self.assertGreater(at, 20000)
                    self.assertEqual(data[at:at + 4], b"RSDS")
        # The symbol table moved with the file: its names still read.
        nm = subprocess.run(["x86_64-w64-mingw32-nm", self.pkg], capture_output=True, text=True)
        self.assertEqual(nm.returncode, 0)
        self.assertEqual(nm.stdout, "")
        for debug, symbol in ((VARIANTS[1], " T main\n"), (VARIANTS[5], " T _main\n")):
            self.build(**{"--template": debug})
            nm = subprocess.run(["x86_64-w64-mingw32-nm", self.pkg], capture_output=True, text=True)
            self.assertEqual(nm.returncode, 0, nm.stderr)
            self.assertIn(symbol, nm.stdout)

    def test_same_inputs_give_the_same_bytes(self):
        # Between the builds every input is read and its access time set
        # anew, as any reader of the files would: the bytes stay the same.
        self.build()
        for path in self.fx.files:
            read(path)
            st = os.stat(path)
            os.utime(path, ns=(st.st_atime_ns + 123_456_789_000, st.st_mtime_ns))
        os.makedirs(os.path.join(self.tmp, "again"))
        other = os.path.join(self.tmp, "again", "pkg.exe")
        self.build(other)
        self.assertEqual(read(self.pkg), read(other))
        self.assertEqual(run("diff", self.pkg, other).returncode, 0)

    def test_thread_count_changes_no_byte(self):
        # An image and a tool of several deflate pieces: one thread, a few
        # and one per core (the default) give the same package.
        rnd = random.Random(25)
        big = b"".join(rnd.randbytes(1500) + bytes(2596) for _ in range(900))
        write(self.fx.image, big)
        write(os.path.join(self.fx.win, "driver.sys"), big[::-1][: 1300 << 10])
        got = []
        for jobs in ("1", "3", None):
            # One name: the version resource carries the output's name.
            os.makedirs(os.path.join(self.tmp, "j%s" % jobs))
            out = os.path.join(self.tmp, "j%s" % jobs, "pkg.exe")
            self.build(out, **({"-j": jobs} if jobs else {}))
            got.append(read(out))
        self.assertEqual(got[0], got[1])
        self.assertEqual(got[0], got[2])
        self.assertEqual(run("verify", out).returncode, 0)

    def big_image(self):
        # More than the 8 MB a build keeps its deflated blocks in memory
        # for: they go through the temporary file beside the output.
        rnd = random.Random(26)
        write(self.fx.image, b"".join(rnd.randbytes(1500) + bytes(2596) for _ in range(2300)))

    def test_spooled_build_is_the_same_for_any_thread_count(self):
        self.big_image()
        got = []
        for jobs in ("1", "4"):
            os.makedirs(os.path.join(self.tmp, "j" + jobs))
            out = os.path.join(self.tmp, "j" + jobs, "pkg.exe")
            self.build(out, **{"-j": jobs})
            got.append(read(out))
            # Nothing but the package is left beside it.
            self.assertEqual(os.listdir(os.path.dirname(out)), ["pkg.exe"])
        self.assertEqual(got[0], got[1])
        self.assertEqual(run("verify", out).returncode, 0)

    def test_write_failing_midway_leaves_nothing(self):
        # Writes past a size limit fail (EFBIG): early, in the temporary
        # file of the deflated blocks, and late, in the package itself.
        # The package there before stays as it was, and nothing is added.
        import resource
        import signal
        self.big_image()
        self.build()
        size = os.path.getsize(self.pkg)
        out_dir = os.path.join(self.tmp, "out")
        os.makedirs(out_dir)
        out = os.path.join(out_dir, "pkg.exe")
        for limit in (64 << 10, size - 4096):
            with self.subTest(limit=limit):
                write(out, b"the package of before")

                def limited():
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                r = subprocess.run([PKGTOOL, *self.fx.args(out)], capture_output=True, text=True,
                                   timeout=120, preexec_fn=limited)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, r"can not write .*; nothing written")
                self.assertEqual(read(out), b"the package of before")
                self.assertEqual(os.listdir(out_dir), ["pkg.exe"])

    def test_source_date_epoch_clamps_later_times(self):
        image_mtime = 1_900_000_000_500_000_000
        os.utime(self.fx.image, ns=(T_ACCESS, image_mtime))
        # A file at a whole second, exactly SOURCE_DATE_EPOCH in some rows.
        os.utime(os.path.join(self.fx.dos, "MEINFO.EXE"), ns=(T_ACCESS, 1_800_000_000 * 10**9))
        mtimes = {p: os.stat(p).st_mtime_ns for p in self.fx.files}
        cases = [
            # SOURCE_DATE_EPOCH, the entry time of each file (ns since 1970), or the refusal
            (None, lambda m: m, None),
            ("", lambda m: m, None),
            ("1500000000", lambda m: 1_500_000_000 * 10**9, None),
            ("1800000000", lambda m: min(m, 1_800_000_000 * 10**9), None),
            ("1799999999", lambda m: min(m, 1_799_999_999 * 10**9), None),
            ("1800000001", lambda m: min(m, 1_800_000_001 * 10**9), None),
            ("1900000000", lambda m: min(m, 1_900_000_000 * 10**9), None),
            ("2000000000", lambda m: m, None),
            ("17e8", None, "SOURCE_DATE_EPOCH \"17e8\" is not a number"),
            ("-1", None, "is not a number of seconds"),
            (" 1700000000", None, "is not a number of seconds"),
        ]
        where = {self.fx.win: "win", self.fx.dos: "dos", self.fx.root: "image"}
        for epoch, entry, refusal in cases:
            with self.subTest(epoch=epoch):
                env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
                if epoch is not None:
                    env["SOURCE_DATE_EPOCH"] = epoch
                if os.path.exists(self.pkg):
                    os.remove(self.pkg)
                r = run(*self.fx.args(self.pkg), env=env)
                if refusal:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(refusal, r.stderr)
                    self.assertFalse(os.path.exists(self.pkg))
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                out = os.path.join(self.tmp, "x")
                shutil.rmtree(out, ignore_errors=True)
                self.assertEqual(run("extract", self.pkg, "-d", out).returncode, 0)
                d, _ = self.inspect()
                entries = {e["name"]: e for p in d["payloads"] for e in p["entries"]}
                for path, m in mtimes.items():
                    want = entry(m)
                    st = os.stat(os.path.join(out, where[os.path.dirname(path)], os.path.basename(path)))
                    self.assertEqual((st.st_mtime_ns, st.st_atime_ns), (want, want), path)
                    e = entries[os.path.basename(path)]
                    self.assertEqual(e["created"], e["written"])
                    self.assertEqual(e["accessed"], e["written"])

    def test_extract_gives_the_inputs_and_an_ini_that_rebuilds(self):
        for template, arch, _form in ARCHES:
            with self.subTest(arch):
                self.extract_and_rebuild(template, arch)

    def extract_and_rebuild(self, template, arch):
        self.build(**{"--template": template})
        out = os.path.join(self.tmp, "x-" + arch)
        r = run("extract", self.pkg, "-d", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        where = {self.fx.win: "win", self.fx.dos: "dos", self.fx.root: "image"}
        extracted = {}
        for path in self.fx.files:
            got = os.path.join(out, where[os.path.dirname(path)], os.path.basename(path))
            want, have = os.stat(path), os.stat(got)
            self.assertEqual(have.st_mtime_ns, want.st_mtime_ns, got)
            # An entry's access time is the input's modification time.
            self.assertEqual(have.st_atime_ns, want.st_mtime_ns, got)
            extracted[path] = got
        # The output's name is in the version resource: the same name, another folder.
        again = os.path.join(out, "pkg.exe")
        r = run("build", "--config", os.path.join(out, "package.ini"), "--template", template, "-o", again)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(read(again), read(self.pkg))
        for path, got in extracted.items():
            self.assertEqual(read(got), self.fx.files[path], got)
        ini = read(os.path.join(out, "package.ini"), "r")
        self.assertIn("option = remove-folder|show-dialog|MEUF", ini)
        self.assertIn("\nvendor = %s\n" % VENDOR, ini)
        self.assertIn("\ncopyright = %s\n" % COPYRIGHT, ini)
        self.assertIn("\narch = %s\n" % arch, ini)

    # The version resource: settings, and what it must say.
    VERSION_CASES = [
        ("every setting", {}, "0.0.0.0", {
            "CompanyName": VENDOR, "LegalCopyright": COPYRIGHT,
            "FileVersion": "A03, ME 6.0.0.1126", "ProductVersion": "A03, ME 6.0.0.1126",
            "ProductName": "BIOS update for Orvel Tower 440", "FileDescription": "BIOS update for Orvel Tower 440",
            "OriginalFilename": "pkg.exe", "InternalName": "pkg"}),
        ("digit-form BIOS version", {"--bios-info": "$QK$B2$1.0.12$122109$D1$Orvel$0000"}, "1.0.12.0", {
            "FileVersion": "1.0.12, ME 6.0.0.1126", "ProductName": "BIOS update for Orvel"}),
        ("no identity, vendor or copyright", {"--bios-info": None, "--vendor": None, "--copyright": None,
                                              "--allow-empty": "bios-info"},
         "0.0.0.0", {"FileVersion": "ME 6.0.0.1126", "ProductName": "BIOS update",
                     "CompanyName": None, "LegalCopyright": None}),
        ("no versions", {"--bios-info": None, "--me-version": None, "--allow-empty": "bios-info,me-version"}, "0.0.0.0",
         {"FileVersion": None, "ProductVersion": None}),
    ]

    def test_version_resource(self):
        comments = "Built by pkgtool " + tool_version()
        for (template, arch, _form), (name, over, fixed, strings) in (
                (t, c) for t in ARCHES for c in self.VERSION_CASES):
            with self.subTest(arch=arch, case=name):
                self.build(**dict(over, **{"--template": template}))
                data = read(self.pkg)
                res = peread.resources(data, verinfo.RT_VERSION)
                self.assertEqual(list(res), [1])
                _, at, size = res[1]
                v = verinfo.parse(data[at:at + size])
                self.assertEqual(list(v["tables"]), ["040904b0"])
                self.assertEqual(v["translations"], [(0x0409, 1200)])
                table = v["tables"]["040904b0"]
                # The template's own version resource is gone.
                self.assertNotIn("pkgtool test template", table.values())
                self.assertEqual(table["Comments"], comments)
                for k, want in strings.items():
                    self.assertEqual(table.get(k), want, k)
                self.assertEqual((v["fileVersion"], v["productVersion"]), (fixed, fixed))
                d, rc = self.inspect()
                self.assertEqual(rc, 0, d["faults"])
                self.assertEqual(d["version"]["strings"], table)
                self.assertEqual(d["version"]["fileVersion"], fixed)
                # icoutils' reader finds the same bytes (scripts/deps.sh installs it).
                w = subprocess.run(["wrestool", "-x", "--raw", "-t16", self.pkg], capture_output=True)
                self.assertEqual(w.returncode, 0, w.stderr)
                self.assertEqual(w.stdout, data[at:at + size])

    def test_command_line_overrides_the_config(self):
        cfg = os.path.join(self.fx.root, "p.ini")
        with open(cfg, "w") as f:
            f.write("[package]\nwin-tools = win\ndos-tools = dos\nimage = BIOS.ROM\n"
                    "dos-flasher = AFUDOS.EXE\noption = 0x7\nme-version = 1.2.3.4\n")
        r = run("build", "--config", cfg, "--template", TEMPLATE, "--dos-stub", STUB,
                "--option", "NOPAUSE,K", "-o", self.pkg, "--allow-empty", "bios-info", "--allow-empty", "flasher")
        self.assertEqual(r.returncode, 0, r.stderr)
        d, _ = self.inspect()
        self.assertEqual(d["record"]["dwOption"], 0x880)
        self.assertEqual(d["record"]["szMEVersion"], "1.2.3.4")
        self.assertEqual(d["record"]["szAutoExecFile"], "")

    def test_settings_file_is_read_exactly(self):
        cfg = os.path.join(self.fx.root, "p.ini")
        other = os.path.join(self.fx.root, "other.bin")
        write(other, b"not the image")
        base = ["[package]", "win-tools = win", "dos-tools = dos", "image = BIOS.ROM", "dos-flasher = AFUDOS.EXE",
                "flasher = FLASHWIN.EXE", "bios-info = " + IDENTITY, "me-version = 6.0.0.1126"]
        long_vendor = "Orvel " * 40 + "image = other.bin"
        cases = [
            # name, text, exit code, refusal
            ("a line of 260 characters", "\n".join(base + ["vendor = " + long_vendor]) + "\n", 0, ""),
            ("a byte-order mark and CRLF", "\ufeff" + "\r\n".join(base) + "\r\n", 0, ""),
            ("no line end at the end", "\n".join(base), 0, ""),
            ("a NUL byte", "\n".join(base[:2] + ["dos-tools = dos\0image = other.bin"] + base[3:]), 2,
             "p.ini: line 3: a NUL byte"),
            ("a key given twice", "\n".join(base + ["image = other.bin"]), 2,
             "p.ini: line 9: image is given twice, on lines 4 and 9"),
            ("unknown keys", "\n".join(base + ["colour = red", "; a comment", "size = 2"]), 2,
             'p.ini: unknown setting "colour" (line 9), "size" (line 11)'),
            ("one unknown key", "\n".join(base + ["colour = red"]), 2, 'p.ini: unknown setting "colour" (line 9)\n'),
            ("DEL in a value", "\n".join(base + ["vendor = Orvel\x7fSystems"]), 1,
             "CompanyName (--vendor) holds a control character (0x7F at 5)"),
            ("another section", "\n".join(base + ["[other]", "image = other.bin"]), 2,
             "p.ini: line 9: unknown section [other]"),
            ("a line that is no setting", "\n".join(base + ["image other.bin"]), 2,
             "p.ini: line 9: not key = value"),
        ]
        for name, text, code, refusal in cases:
            with self.subTest(name):
                with open(cfg, "w", encoding="utf-8", newline="") as f:
                    f.write(text)
                if os.path.exists(self.pkg):
                    os.remove(self.pkg)
                r = run("build", "--config", cfg, "--template", TEMPLATE, "--dos-stub", STUB, "-o", self.pkg)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(refusal, r.stderr)
                if code:
                    self.assertFalse(os.path.exists(self.pkg))
                    continue
                d, _ = self.inspect()
                self.assertEqual(d["record"]["szBinFile"], "BIOS.ROM")
                if "vendor" in text:
                    self.assertEqual(d["version"]["strings"]["CompanyName"], long_vendor)

    def test_long_texts_come_back_through_package_ini(self):
        # A flasher name of 204 characters: once past what the INI reader
        # took, now written into package.ini and read back as itself.
        flasher = "F" * 200 + ".EXE"
        write(os.path.join(self.fx.win, flasher), b"x")
        self.build(**{"--flasher": flasher})
        out = os.path.join(self.tmp, "x")
        r = run("extract", self.pkg, "-d", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\nflasher = %s\n" % flasher, read(os.path.join(out, "package.ini"), "r"))
        again = os.path.join(self.tmp, "again.exe")
        r = run("build", "--config", os.path.join(out, "package.ini"), "--template", TEMPLATE, "-o", again)
        self.assertEqual(r.returncode, 0, r.stderr)
        d, _ = self.inspect(again)
        self.assertEqual(d["record"]["szAutoExecFile"], flasher)

    def test_malformed_versions_warn_and_build(self):
        for over, word in (({"--me-version": "6.0.0"}, "ME version"),
                           ({"--bios-info": "$QK$B2$B03$122109$D1$Orvel$0000"}, "BIOS version")):
            with self.subTest(over=over):
                r = self.build(**over)
                self.assertIn("warning", r.stderr)
                self.assertIn(word, r.stderr)

    def test_usage_and_help(self):
        bad_key, bad_section = (os.path.join(self.tmp, n) for n in ("key.ini", "section.ini"))
        write(bad_key, "[package]\nimage = BIOS.ROM\nflasherr = X.EXE\n")
        write(bad_section, "[pakage]\nimage = BIOS.ROM\n")
        for args, code in ((["build", "--config", bad_key, "-o", self.pkg], 2),
                           (["build", "--config", bad_section, "-o", self.pkg], 2),
                           (["build", "--config", "/nonexistent.ini", "-o", self.pkg], 2),
                           (["--help"], 0), (["build", "--help"], 0), (["inspect", "--help"], 0),
                           (["verify", "--help"], 0), (["extract", "--help"], 0), ([], 2),
                           (["frobnicate"], 2), (["verify"], 2), (["build", "--bogus"], 2),
                           (["build", "-o", self.pkg], 2)):
            with self.subTest(args=args):
                self.assertEqual(run(*args).returncode, code)
        self.assertIn("modification time", run("build", "--help").stdout)


def shrink_block(data, bid, body):
    """Puts a new body (no longer than the old) into marked block `bid` in
    place, with its length field and its resource's size to match; zeros
    fill the room it leaves."""
    data = bytearray(data)
    old = resource_block(data, bid)
    assert len(body) <= len(old) - 16, (len(body), len(old) - 16)
    set_block(data, bid, with_length(old, body))
    at = data.index(MARKERS[bid])
    data[at + 16 + len(body):at + len(old)] = bytes(len(old) - 16 - len(body))
    return bytes(data)


def flip_stream_byte(data):
    at, body = block_body(data, 2002)
    b = bytearray(data)
    b[at + len(body) // 2] ^= 0x55
    return bytes(b)


def plant_marker(data):
    return data + MARKERS[2003] + bytes(20)


def zero_entries(data):
    return shrink_block(data, 2000, stream(bytes(4)))


def checksum_mismatch(data):
    # Zeros in place of the image's random last bytes: the sum changes and
    # the stream only gets shorter.
    _, body = block_body(data, 2002)
    p = zlib.decompress(body, 10)
    return shrink_block(data, 2002, stream(p[:-64] + bytes(64)))


def zero_size_entry(data):
    # The second DOS tool's size set to 0; zeros in place of the first
    # tool's random last bytes keep the stream from growing.
    _, body = block_body(data, 2000)
    p = bytearray(zlib.decompress(body, 10))
    struct.pack_into("<I", p, 4 + 300 + 36, 0)
    first = 4 + 600
    size = struct.unpack_from("<I", p, 4 + 36)[0]
    p[first + size - 64:first + size] = bytes(64)
    return shrink_block(data, 2000, stream(bytes(p)))


def image_missing(data):
    at, _ = block_body(data, 2003)
    b = bytearray(data)
    name = at + 1044
    b[name:name + 8] = b"BIOS.BAK"
    return bytes(b)


def image_named_like_a_dos_tool(data):
    # Both payloads land in one DOS folder, where the image is opened by
    # szBinFile: named so, it would be the ME tool.
    return with_record(data, szBinFile="meinfo.exe")


def resource_not_the_block(data):
    # The option record's resource made one byte shorter than its block.
    entry, _, size = peread.resources(data, SETUP)[2003]
    b = bytearray(data)
    struct.pack_into("<I", b, entry + 4, size - 1)
    return bytes(b)


def image_named_like_a_tool(data):
    # The image payload's one entry named as a Windows tool, case aside.
    import pkgblocks
    body = stream(pkgblocks.payload([("Driver.SYS", b"image bytes", None, None)]))
    return peread.with_checksum(with_record(shrink_block(data, 2002, body), szBinFile="Driver.SYS"))


def no_windows_flasher(data):
    # The record names no Windows flash utility; its word keeps remove-folder.
    return peread.with_checksum(with_record(data, szAutoExecFile=""))


def cut(data):
    return data[:len(data) - 3000]


def version_resource(data, change):
    """The package with change(bytearray of its version resource) applied
    in place, and its checksum made right again."""
    _, at, size = peread.resources(data, verinfo.RT_VERSION)[1]
    b = bytearray(data)
    v = b[at:at + size]
    change(v)
    b[at:at + size] = v
    return peread.with_checksum(bytes(b))


def version_text_escape(data):
    # ESC in place of the vendor's first letter, in the UTF-16 text.
    def change(v):
        at = bytes(v).index("Orvel Systems".encode("utf-16-le"))
        v[at:at + 2] = b"\x1b\x00"
    return version_resource(data, change)


def version_signature(data):
    return version_resource(data, lambda v: v.__setitem__(40, v[40] ^ 0xFF))


def version_length(data):
    return version_resource(data, lambda v: struct.pack_into("<H", v, 0, len(v) + 64))


def mz_field(at, value):
    """Sets one 16-bit field of the DOS program's header (PE checksum fixed)."""
    def damage(data):
        b = bytearray(data)
        struct.pack_into("<H", b, at, value(data) if callable(value) else value)
        return peread.with_checksum(bytes(b))
    return damage


# DOS program headers verify refuses, and whether DOSBox still runs a small
# stub from them: a header of 4 paragraphs ends inside the PE headers, so
# DOS runs them as code; with no pages there is no program.  Pages past the
# end of the file and a last page longer than a page DOSBox loads as far as
# the file goes (a whole package's DOS program then fails for want of
# memory); verify refuses them as a margin, since DOS loaders differ there.
DOS_HEADER_DAMAGES = [
    ("DOS header of 4 paragraphs", mz_field(8, 4), "DOS can not load the DOS program", False),
    ("DOS page count 0", mz_field(4, 0), "DOS can not load the DOS program", False),
    ("DOS page count past the end", mz_field(4, lambda d: len(d) // 512 + 2), "DOS can not load the DOS program",
     True),
    ("DOS last page of 600 bytes", mz_field(2, 600), "e_cblp 600 is more than a page", True),
]


def import_directory_outside(data):
    b = bytearray(data)
    struct.pack_into("<I", b, peread.directory_offset(data, 1), 0x7FFF0000)
    return peread.with_checksum(bytes(b))


def import_name_outside(data):
    # The first descriptor's DLL name.
    rva = struct.unpack_from("<I", data, peread.directory_offset(data, 1))[0]
    b = bytearray(data)
    struct.pack_into("<I", b, peread.rva_to_offset(data, rva) + 12, 0x7FFF0000)
    return peread.with_checksum(bytes(b))


class Damaged(Base):
    CASES = [row[:3] for row in DOS_HEADER_DAMAGES] + [
        ("import directory outside the image", import_directory_outside, "the import directory (RVA 0x7FFF0000"),
        ("import name outside the image", import_name_outside, "import descriptor 0 points at RVA 0x7FFF0000"),
        ("flipped stream byte", flip_stream_byte, "image block"),
        ("second marker", plant_marker, "occurs 2 times"),
        ("zero-entry payload", zero_entries, "No file require to extract"),
        ("checksum mismatch", checksum_mismatch, "checksum 0x"),
        ("zero-size entry", zero_size_entry, "Invalid data file size"),
        ("image missing", image_missing, 'szBinFile "BIOS.BAK" is not in the image payload'),
        ("image named like a DOS tool", image_named_like_a_dos_tool,
         'the DOS tool "MEINFO.EXE" and the image "meinfo.exe" are one file under DOS'),
        ("resource not the marked block", resource_not_the_block, "SETUP 2003 is not the block its marker starts"),
        ("cut file", cut, "runs past the end"),
        ("image named like a Windows tool", image_named_like_a_tool,
         'the image payload\'s "Driver.SYS" has the name of a Windows tool (letter case ignored)'),
        ("remove-folder without a Windows flasher", no_windows_flasher,
         "remove-folder (option bit 0) without a Windows flash utility"),
        ("version resource signature", version_signature, "version resource: the fixed part"),
        ("version resource length", version_length, "version resource: a node's length"),
        ("version text with ESC", version_text_escape,
         "version resource: CompanyName holds a control character (0x1B at 0)"),
    ]

    def test_verify_refuses_with_the_reason(self):
        self.build()
        with open(self.pkg, "rb") as f:
            good = f.read()
        for name, damage, reason in self.CASES:
            with self.subTest(name):
                bad = os.path.join(self.tmp, "bad.exe")
                with open(bad, "wb") as f:
                    f.write(damage(good))
                r = run("verify", bad)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(reason, r.stdout)
                d, rc = self.inspect(bad)
                self.assertEqual(rc, 1)
                self.assertTrue(any(reason in f for f in d["faults"]), d["faults"])

    def test_extract_writes_no_dos_program_that_dos_would_not_load(self):
        self.build()
        good = read(self.pkg)
        for name, damage, reason, _runs in DOS_HEADER_DAMAGES:
            with self.subTest(name):
                bad = os.path.join(self.tmp, "bad.exe")
                write(bad, damage(good))
                out = os.path.join(self.tmp, "out-" + name.replace(" ", "-"))
                r = run("extract", bad, "-d", out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "dos-stub.exe")))


    def test_files_that_are_no_package_get_one_line(self):
        cases = [
            ("text file", b"root:x:0:0:root:/root:/bin/bash\n" * 40, "not an MZ program"),
            ("empty file", b"", ""),
            ("DOS program only", read(STUB), ""),
            ("Windows program without blocks", read(TEMPLATE), "without any package block"),
        ]
        for name, data, reason in cases:
            path = os.path.join(self.tmp, "notpkg.bin")
            write(path, data)
            for args in (["inspect", path], ["inspect", "--json", path], ["verify", path],
                         ["extract", path, "-d", os.path.join(self.tmp, "out")]):
                with self.subTest(name, command=args[0]):
                    r = run(*args)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stdout, "")
                    lines = r.stderr.splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertTrue(lines[0].startswith(f"pkgtool: {path}: not a flashpack package: "), lines[0])
                    self.assertIn(reason, lines[0])
            self.assertFalse(os.path.exists(os.path.join(self.tmp, "out")))

    def test_inspect_reports_texts_that_are_not_utf8(self):
        self.build()
        data = bytearray(read(self.pkg))
        at, _ = block_body(bytes(data), 2003)
        data[at + 4:at + 8] = b"\xff\xfe\x80\x81"
        write(self.pkg, data)
        d, rc = self.inspect()
        self.assertEqual(rc, 1)
        self.assertTrue(d["record"]["szAutoExecFile"].endswith("WIN.EXE"))
        self.assertTrue(any("szAutoExecFile" in f for f in d["faults"]), d["faults"])


    def test_control_characters_are_shown_escaped(self):
        # ESC and BEL in the version resource's CompanyName, BEL in the
        # record's identity, ESC, DEL, C1 controls and private-use characters
        # in the image's name.
        self.build()
        good = read(self.pkg)
        vendor = VENDOR.encode("utf-16-le")
        evil_vendor = "\x1b[2JOrvel\x07Systems"[:len(VENDOR)]
        def plant(v):
            at = bytes(v).index(vendor)
            v[at:at + len(vendor)] = evil_vendor.encode("utf-16-le")
        data = version_resource(good, plant)
        identity = IDENTITY.replace("Orvel", "Or\x07el")
        data = peread.with_checksum(with_record(data, szBiosInfo=identity, szBinFile="B\x1bI\x7fS\u009b\u0080\ue000\uefff.ROM"))
        write(self.pkg, data)
        outputs = {
            "inspect": run("inspect", self.pkg),
            "verify": run("verify", self.pkg),
            "diff": run("diff", os.path.join(self.tmp, "good.exe"), self.pkg) if write(
                os.path.join(self.tmp, "good.exe"), good) is None else None,
            "simulate": run("simulate", self.pkg, "--identity", identity),
        }
        for name, r in outputs.items():
            with self.subTest(name):
                both = r.stdout + r.stderr
                for raw in ("\x1b", "\x07", "\x7f", "\x9b", "\x80"):
                    self.assertNotIn(raw, both)
                if name != "verify":
                    self.assertIn("\\x07", both)
        self.assertIn('CompanyName        "\\x1b[2JOrvel\\x07Sys"', outputs["inspect"].stdout)
        # C1 controls escaped; the private-use characters U+E000-U+EFFF,
        # whose second UTF-8 byte looks like a C1 control's, as they are.
        self.assertIn('szBinFile          "B\\x1bI\\x7fS\\xc2\\x9b\\xc2\\x80\ue000\uefff.ROM"', outputs["inspect"].stdout)
        # JSON: escapes that read back as the exact values.
        r = run("inspect", "--json", self.pkg)
        for raw in ("\x1b", "\x07", "\x7f", "\x9b", "\x80"):
            self.assertNotIn(raw, r.stdout)
        d = json.loads(r.stdout)
        self.assertEqual(d["version"]["strings"]["CompanyName"], evil_vendor)
        self.assertEqual(d["record"]["szBiosInfo"], identity)
        self.assertEqual(d["record"]["szBinFile"], "B\x1bI\x7fS\u009b\u0080\ue000\uefff.ROM")


class SafeExtract(Base):
    """extract writes into package.ini only what reads back as itself, and
    every such text is a fault of the package."""

    CASES = [
        # name, field, text, fault, line that must not be in package.ini
        ("line feed in szMEVersion", "szMEVersion", "1\nimage=../SECRET", "szMEVersion holds a control character",
         "\nme-version ="),
        ("folder in szBinFile", "szBinFile", "../SECRET", 'szBinFile "../SECRET" is not a file name', "\nimage ="),
        ("comment in szBiosInfo", "szBiosInfo", "$QK$B2$A03$122109$D1$Orvel ;x$0000",
         "szBiosInfo would not read back from package.ini", "\nbios-info ="),
        ("blank at the end of szAutoExecFile", "szAutoExecFile", "FLASHWIN.EXE ", "szAutoExecFile would not read back",
         "\nflasher ="),
        ("DEL in szMEVersion", "szMEVersion", "6.0.0.1126\x7f", "szMEVersion holds a control character (0x7F at 10)",
         "\nme-version ="),
    ]

    def test_texts_that_would_not_read_back_are_left_out(self):
        self.build()
        good = read(self.pkg)
        secret = os.path.join(self.tmp, "SECRET")
        write(secret, b"not the image")
        for name, field, text, fault, absent in self.CASES:
            with self.subTest(name):
                bad = os.path.join(self.tmp, "bad.exe")
                write(bad, peread.with_checksum(with_record(good, **{field: text})))
                r = run("verify", bad)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(fault, r.stdout)
                out = os.path.join(self.tmp, "x-" + name.replace(" ", "-"))
                r = run("extract", bad, "-d", out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("is not written into package.ini", r.stderr)
                ini = read(os.path.join(out, "package.ini"), "r")
                self.assertNotIn(absent, ini)
                self.assertIn("is left out", ini)
                # The rebuild the INI documents never packs another file.
                again = os.path.join(self.tmp, "again.exe")
                r = run("build", "--config", os.path.join(out, "package.ini"), "--template", TEMPLATE, "-o", again)
                if r.returncode == 0:
                    d, _ = self.inspect(again)
                    self.assertEqual(d["record"]["szBinFile"], "BIOS.ROM")

    def test_times_beyond_what_windows_holds_are_clamped_and_reported(self):
        self.build()
        data = read(self.pkg)
        _, body = block_body(data, 2000)
        latest = (0x7FFFFFFFFFFFFFFF - 116444736000000000) * 100   # ns since 1970
        cases = [
            # the FILETIME of all three times, past what Windows holds, the time shown
            (0xFFFFFFFFFFFFFFFF, True, "30828-09-14 02:48:05 UTC"),
            (0x8000000000000000, True, "30828-09-14 02:48:05 UTC"),
            (0x7FFFFFFFFFFFFFFF, False, "30828-09-14 02:48:05 UTC"),
            (0, False, "1601-01-01 00:00:00 UTC"),
        ]
        for value, beyond, shown in cases:
            with self.subTest(hex(value)):
                p = bytearray(zlib.decompress(body, 10))
                # AFUDOS.EXE: all three times; zeros in place of its random
                # last bytes keep the stream from growing.
                for t in (8, 16, 24):
                    struct.pack_into("<Q", p, 4 + t, value)
                first = 4 + 600
                size = struct.unpack_from("<I", p, 4 + 36)[0]
                p[first + size - 64:first + size] = bytes(64)
                struct.pack_into("<I", p, 4 + 4, sum(p[first:first + size]) & 0xFFFF)
                write(self.pkg, peread.with_checksum(shrink_block(data, 2000, stream(bytes(p)))))
                r = run("verify", self.pkg)
                self.assertEqual(r.returncode, 1 if beyond else 0, r.stdout)
                self.assertEqual('"AFUDOS.EXE": its last write time lies beyond 30828' in r.stdout, beyond, r.stdout)
                d, _ = self.inspect()
                e = [e for e in d["payloads"][0]["entries"] if e["name"] == "AFUDOS.EXE"][0]
                self.assertEqual((e["created"], e["accessed"], e["written"]), (shown,) * 3)
                text = run("inspect", self.pkg).stdout
                self.assertIn("created %s  accessed %s  written %s" % (shown, shown, shown), text)
                out = os.path.join(self.tmp, "x")
                shutil.rmtree(out, ignore_errors=True)
                r = run("extract", self.pkg, "-d", out)
                self.assertEqual(r.returncode, 1 if beyond else 0, r.stderr)
                self.assertEqual("beyond 30828" in r.stderr, beyond, r.stderr)
                st = os.stat(os.path.join(out, "dos", "AFUDOS.EXE"))
                # The file system may hold less than that; it holds no more.
                if value:
                    self.assertLessEqual(st.st_mtime_ns, latest)
                    self.assertGreater(st.st_mtime_ns, 0)


    def assert_only(self, out, names):
        """out holds exactly these files (paths below it), no temporary one."""
        found = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
        self.assertEqual(found, sorted(names))

    def test_a_payload_found_unsound_at_its_end_leaves_nothing_of_it(self):
        # The image stream's Adler-32 is wrong: every entry's data is
        # written before its end shows the payload unsound.
        self.build()
        data = bytearray(read(self.pkg))
        at, body = block_body(data, 2002)
        data[at + len(body) - 1] ^= 0xFF
        write(self.pkg, peread.with_checksum(bytes(data)))
        out = os.path.join(self.tmp, "x")
        r = run("extract", self.pkg, "-d", out)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("image block: ", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "image")))
        self.assert_only(out, ["dos-stub.exe", "package.ini", "dos/AFUDOS.EXE", "dos/MEINFO.EXE",
                               "win/FLASHWIN.EXE", "win/MEInfoWin.exe", "win/driver.sys"])

    def test_a_write_failing_midway_leaves_no_part_of_a_file(self):
        # Files up to 12000 bytes: the 20 KB image fails part way through.
        self.build()
        out = os.path.join(self.tmp, "x")

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (12000, 12000))
        r = subprocess.run([PKGTOOL, "extract", self.pkg, "-d", out], capture_output=True, text=True,
                           preexec_fn=small_files)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("can not write " + os.path.join(out, "image", "BIOS.ROM"), r.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "image")))
        self.assert_only(out, ["dos-stub.exe", "package.ini", "dos/AFUDOS.EXE", "dos/MEINFO.EXE",
                               "win/FLASHWIN.EXE", "win/MEInfoWin.exe", "win/driver.sys"])


class Links(Base):
    """extract writes only into folders it made or was given, through no
    link and over no entry that is there; inputs that are no regular file
    are refused by what they are, never waited on."""

    def extract(self, out, *extra):
        return subprocess.run([PKGTOOL, "extract", self.pkg, "-d", out, *extra], capture_output=True,
                              text=True, timeout=60)

    def test_planted_links_and_entries_are_refused_by_name(self):
        self.build()
        elsewhere = os.path.join(self.tmp, "elsewhere")
        target = os.path.join(elsewhere, "target")
        CASES = [
            # name, what is planted in DIR, the refusal
            ("link for a folder", lambda d: os.symlink(elsewhere, os.path.join(d, "win")),
             "/win is a link, not a folder"),
            ("link for a file", lambda d: (os.mkdir(os.path.join(d, "dos")),
                                           os.symlink(target, os.path.join(d, "dos", "AFUDOS.EXE"))),
             "/dos/AFUDOS.EXE is there already; extract replaces no file"),
            ("dangling link for package.ini", lambda d: os.symlink(target, os.path.join(d, "package.ini")),
             "/package.ini is there already"),
            ("FIFO for a file", lambda d: (os.mkdir(os.path.join(d, "image")),
                                          os.mkfifo(os.path.join(d, "image", "BIOS.ROM"))),
             "/image/BIOS.ROM is there already"),
            ("file for a folder", lambda d: write(os.path.join(d, "image"), b"x"), "/image is a regular file, not a folder"),
            ("file of its own", lambda d: write(os.path.join(d, "dos-stub.exe"), b"mine"),
             "/dos-stub.exe is there already"),
        ]
        for name, plant, refusal in CASES:
            with self.subTest(name):
                shutil.rmtree(elsewhere, ignore_errors=True)
                os.makedirs(elsewhere)
                out = os.path.join(self.tmp, "x-" + name.replace(" ", "-"))
                os.makedirs(out)
                plant(out)
                before = {p: os.lstat(os.path.join(out, p)) for p in os.listdir(out)}
                r = self.extract(out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(out + " is not empty; give --force", r.stderr)
                r = self.extract(out, "--force")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(out + refusal, r.stderr)
                self.assertEqual(os.listdir(elsewhere), [])
                for p, st in before.items():
                    self.assertEqual(os.lstat(os.path.join(out, p)).st_ino, st.st_ino, p)
                if name == "file of its own":
                    self.assertEqual(read(os.path.join(out, "dos-stub.exe")), b"mine")
                # What is not in the way is written all the same.
                self.assertTrue(os.path.isfile(os.path.join(out, "win" if name == "link for a file" else "dos",
                                                            "FLASHWIN.EXE" if name == "link for a file" else "AFUDOS.EXE")))
                self.assertFalse(any(".tmp-" in f for _, _, fs in os.walk(out) for f in fs))

    def test_force_merges_into_a_folder_of_other_files(self):
        self.build()
        out = os.path.join(self.tmp, "x")
        os.makedirs(os.path.join(out, "win"))
        write(os.path.join(out, "notes.txt"), b"keep")
        write(os.path.join(out, "win", "other.dll"), b"keep too")
        r = self.extract(out, "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(os.path.join(out, "notes.txt")), b"keep")
        self.assertEqual(sorted(os.listdir(os.path.join(out, "win"))),
                         ["FLASHWIN.EXE", "MEInfoWin.exe", "driver.sys", "other.dll"])
        # A second run finds the files there and replaces none: each payload
        # stops at its first, named.
        r = self.extract(out, "--force")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count("is there already; extract replaces no file"), 5, r.stderr)
        self.assertIn(out + "/win/FLASHWIN.EXE is there already", r.stderr)

    def test_inputs_that_are_no_regular_file_are_refused(self):
        self.build()
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        machines = os.path.join(self.tmp, "boards.csv")
        write(machines, "name,identity,rom,me,dos,win,expect\nb1,,%s,,,,\n" % fifo)
        cases = [
            ("package", ["verify", fifo]),
            ("package to inspect", ["inspect", "--json", fifo]),
            ("--rom", ["simulate", self.pkg, "--rom", fifo]),
            ("--machines", ["simulate", self.pkg, "--machines", fifo]),
            ("a board's rom", ["simulate", self.pkg, "--machines", machines]),
            ("--config", ["build", "--config", fifo]),
            ("--image", self.fx.args(os.path.join(self.tmp, "o.exe"), **{"--image": fifo})),
            ("--dos-stub", self.fx.args(os.path.join(self.tmp, "o.exe"), **{"--dos-stub": fifo})),
            ("a character device", ["verify", "/dev/zero"]),
            ("a folder", ["verify", self.tmp]),
            ("a folder for --image", self.fx.args(os.path.join(self.tmp, "o.exe"), **{"--image": self.fx.dos})),
            ("a folder for --template", self.fx.args(os.path.join(self.tmp, "o.exe"), **{"--template": self.fx.dos})),
            ("a FIFO for --template", self.fx.args(os.path.join(self.tmp, "o.exe"), **{"--template": fifo})),
            ("a FIFO among the tools", None),
        ]
        for name, args in cases:
            with self.subTest(name):
                if args is None:
                    os.mkfifo(os.path.join(self.fx.win, "PIPE.DLL"))
                    args = self.fx.args(os.path.join(self.tmp, "o.exe"))
                r = subprocess.run([PKGTOOL, *args], capture_output=True, text=True, timeout=60)
                self.assertIn(r.returncode, (1, 2), r.stderr)
                self.assertRegex(r.stderr, r"is (a FIFO|a character device|a folder), not a regular file")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "o.exe")))

    def test_inputs_that_read_short_are_refused(self):
        # A regular file of /sys says 4096 bytes and gives a few: taken for
        # what it says, it would be zeros behind them.
        special = "/sys/kernel/mm/transparent_hugepage/enabled"
        if not os.path.exists(special) or len(read(special)) == os.stat(special).st_size:
            self.skipTest("no file here that reads short")
        self.build()
        cases = [
            ("package", ["verify", special]),
            ("package to inspect", ["inspect", "--json", special]),
            ("--image", self.fx.args(os.path.join(self.tmp, "o.exe"), **{"--image": special})),
            ("--dos-stub", self.fx.args(os.path.join(self.tmp, "o.exe"), **{"--dos-stub": special})),
            ("--rom", ["simulate", self.pkg, "--rom", special]),
        ]
        for name, args in cases:
            with self.subTest(name):
                r = subprocess.run([PKGTOOL, *args], capture_output=True, text=True, timeout=60)
                self.assertIn(r.returncode, (1, 2), r.stderr)
                self.assertRegex(r.stderr, r"can not read %s: it ended after \d+ of its %d bytes"
                                 % (re.escape(special), os.stat(special).st_size))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "o.exe")))


class Refused(Base):
    def prepare(self, name):
        """Changes the fixture for one case; gives extra build arguments."""
        fx = self.fx
        if name == "six DOS tools":
            for i in range(4):
                with open(os.path.join(fx.dos, "T%d.EXE" % i), "wb") as f:
                    f.write(b"x")
        elif name == "long DOS name":
            os.rename(os.path.join(fx.dos, "MEINFO.EXE"), os.path.join(fx.dos, "MEINFOTOOL.EXE"))
        elif name == "image not 8.3":
            long = os.path.join(fx.root, "bios-image-v2.rom")
            shutil.copy(fx.image, long)
            return {"--image": long}
        elif name == "names differing in case":
            write(os.path.join(fx.win, "flashwin.exe"), b"x")
        elif name == "backslash in a name":
            write(os.path.join(fx.win, "sub\\tool.exe"), b"x")
        elif name == "wildcard in a name":
            write(os.path.join(fx.win, "*.DLL"), b"x")
        elif name == "empty file":
            open(os.path.join(fx.win, "EMPTY.DLL"), "wb").close()
        elif name == "empty image":
            empty = os.path.join(fx.root, "EMPTY.ROM")
            open(empty, "wb").close()
            return {"--image": empty}
        elif name == "marker in template":
            t = os.path.join(fx.root, "t.exe")
            with open(t, "wb") as f:
                f.write(read(TEMPLATE) + MARKERS[2000])
            return {"--template": t}
        elif name in ("signed template", "signed x86 template"):
            data = bytearray(read(TEMPLATE if name == "signed template" else TEMPLATE32))
            struct.pack_into("<II", data, peread.directory_offset(data, peread.SECURITY_DIRECTORY), 0x1000, 0x100)
            t = os.path.join(fx.root, "signed.exe")
            write(t, data)
            return {"--template": t}
        elif name == "stub leaves no room":
            big = os.path.join(fx.root, "BIG.EXE")
            write(big, read(STUB) + bytes(70000))
            return {"--dos-stub": big}
        elif name == "flasher name past the INI line":
            write(os.path.join(fx.win, "F" * 200 + ".EXE"), b"x")
            return {"--flasher": "F" * 200 + ".EXE"}
        elif name == "Windows tool name past the path buffer":
            write(os.path.join(fx.win, "T" * 246 + ".DLL"), b"x")
        elif name == "image named like a DOS tool":
            img = os.path.join(fx.root, "afudos.exe")
            shutil.copy(fx.image, img)
            return {"--image": img}
        elif name == "relocations over e_cparhdr":
            stub = bytearray(read(STUB))
            struct.pack_into("<H", stub, 6, 1)      # e_crlc: one entry
            struct.pack_into("<H", stub, 0x18, 8)   # e_lfarlc: over e_cparhdr
            bad = os.path.join(fx.root, "RELOC.EXE")
            write(bad, bytes(stub))
            return {"--dos-stub": bad}
        elif name == "image named like a Windows tool":
            other = os.path.join(fx.root, "img")
            os.makedirs(other)
            write(os.path.join(other, "Driver.SYS"), b"image bytes")
            return {"--image": os.path.join(other, "Driver.SYS")}
        elif name == "stub not MZ":
            s = os.path.join(fx.root, "NOTMZ.EXE")
            write(s, bytes(100))
            return {"--dos-stub": s}
        return {}

    CASES = [
        # name, extra arguments, exit code, words of the message
        ("six DOS tools", {}, 1, "at most 5"),
        ("long DOS name", {}, 1, "not a DOS short name"),
        ("image not 8.3", {}, 1, "not a DOS short name"),
        ("image named like a DOS tool", {}, 1, "are one file under DOS"),
        ("empty file", {}, 1, "EMPTY.DLL is empty"),
        ("names differing in case", {}, 1, "only in case"),
        ("backslash in a name", {}, 1, "not a file name Windows and DOS accept"),
        ("wildcard in a name", {}, 1, "not a file name Windows and DOS accept"),
        ("empty image", {}, 1, "EMPTY.ROM is empty"),
        ("flasher not in folder", {"--flasher": "NOPE.EXE"}, 1, "not in the Windows tools folder"),
        ("Windows tool name past the path buffer", {}, 1,
         "has 250 characters; the Windows program's path buffer takes at most 232 behind its shortest folder"),
        # Packages that can only fail on Windows.
        ("image named like a Windows tool", {}, 1, 'the image "Driver.SYS" has the name of a Windows tool'),
        ("remove-folder without a flasher", {"--flasher": None, "--allow-empty": "flasher"}, 1,
         "remove-folder (option bit 0) without a Windows flash utility"),
        ("DOS flasher not in folder", {"--dos-flasher": "NOPE.EXE"}, 1, "not in the DOS tools folder"),
        ("flasher too long", {"--flasher": "F" * 520}, 1, "szAutoExecFile"),
        ("DOS flasher too long", {"--dos-flasher": "F" * 520}, 1, "szAutoExecFileDOS"),
        ("identity too long", {"--bios-info": "$" * 7 + "x" * 121}, 1, "szBiosInfo"),
        ("ME version too long", {"--me-version": "1.2.3.4567890123456789"}, 1, "szMEVersion"),
        ("identity of six fields", {"--bios-info": "$QK$B2$A03$122109$D1$Orvel"}, 1, "seven '$' fields"),
        ("identity field too wide", {"--bios-info": "$QK$B2$A03$122109$D1$Orvel Tower 440 Plus$0000"}, 1, "szSystemId"),
        ("text before the identity", {"--bios-info": "QK$B2$A03$122109$D1$Orvel$Tower$0000"}, 1, "begin with '$'"),
        ("marker in template", {}, 1, "would occur 2 times"),
        ("signed template", {}, 1, "security directory"),
        ("signed x86 template", {}, 1, "security directory"),
        ("stub leaves no room", {}, 1, "no room for the DOS program"),
        ("stub not MZ", {}, 1, "not an MZ program"),
        ("relocations over e_cparhdr", {}, 1,
         "the DOS program's relocation table (e_lfarlc 0x8, 1 entries) lies over its e_cparhdr, which build rewrites"),
        ("missing tools folder", {"--win-tools": "/nonexistent/win"}, 1, "can not open"),
        # Texts that would not come back from extract's package.ini unchanged.
        ("identity holding \" ;\"", {"--bios-info": "$QK$B2$A03$122109$D1$Orvel ;Tower$0000"}, 1,
         "szBiosInfo (--bios-info) would not read back from package.ini"),
        ("ME version holding a line feed", {"--me-version": "1\nimage=../SECRET"}, 1,
         "szMEVersion (--me-version) holds a control character"),
        ("unknown option flag", {"--option": "MEUF|NOSUCH"}, 2, "unknown option flag"),
        ("vendor holding a tab", {"--vendor": "Orvel\tSystems"}, 1, "CompanyName (--vendor) holds a control character"),
        ("copyright not UTF-8", {"--copyright": os.fsdecode(b"\xa9 2026 Orvel")}, 1,
         "LegalCopyright \""),
        ("vendor holding \" ;\"", {"--vendor": "Orvel ;Systems"}, 1,
         "CompanyName (--vendor) would not read back from package.ini"),
    ]

    def test_refused_builds_write_nothing(self):
        out_dir = os.path.join(self.tmp, "out")
        for name, over, code, words in self.CASES:
            with self.subTest(name):
                shutil.rmtree(self.fx.root)
                self.fx = Fixture(self.fx.root)
                if os.path.isdir(out_dir):
                    shutil.rmtree(out_dir)
                os.makedirs(out_dir)
                args = dict(self.prepare(name))
                args.update(over)
                r = subprocess.run([PKGTOOL, *self.fx.args(os.path.join(out_dir, "pkg.exe"), **args)],
                                   capture_output=True)
                stderr = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, code, stderr)
                self.assertIn(words, stderr)
                self.assertEqual(os.listdir(out_dir), [])

    def test_windows_tool_names_up_to_the_path_buffer(self):
        # 232 characters fit behind the Windows program's shortest folder.
        for length, code in ((232, 0), (233, 1)):
            with self.subTest(length):
                shutil.rmtree(self.fx.root)
                self.fx = Fixture(self.fx.root)
                write(os.path.join(self.fx.win, "T" * (length - 4) + ".DLL"), b"x")
                if os.path.exists(self.pkg):
                    os.remove(self.pkg)
                r = run(*self.fx.args(self.pkg))
                self.assertEqual(r.returncode, code, r.stderr)
                if code == 0:
                    self.assertEqual(run("verify", self.pkg).returncode, 0)

    def test_output_that_is_an_input_is_refused(self):
        fx = self.fx
        image_link = os.path.join(self.tmp, "hard-link.rom")
        os.link(fx.image, image_link)
        stub_link = os.path.join(self.tmp, "sym-link.exe")
        stub = os.path.join(self.tmp, "STUB.EXE")
        shutil.copy(STUB, stub)
        os.symlink(stub, stub_link)
        template = os.path.join(self.tmp, "template.exe")
        shutil.copy(TEMPLATE, template)
        cases = [
            # output, extra arguments, the input named
            (fx.image, {}, "the image " + fx.image),
            (image_link, {}, "the image " + fx.image),
            (stub_link, {"--dos-stub": stub}, "the DOS program " + stub),
            (template, {"--template": template}, "the template " + template),
            (os.path.join(fx.win, "driver.sys"), {}, "a file of --win-tools " + os.path.join(fx.win, "driver.sys")),
            (os.path.join(fx.dos, ".", "AFUDOS.EXE"), {}, "a file of --dos-tools " + os.path.join(fx.dos, "AFUDOS.EXE")),
        ]
        for out, over, named in cases:
            with self.subTest(out=out, named=named):
                before = {p: read(p) for p in (fx.image, stub, template, *fx.files)}
                r = run(*fx.args(out, **over))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "pkgtool: refused: the output %s is %s (the same file); build never writes "
                                 "over one of its inputs; nothing written\n" % (out, named))
                self.assertEqual({p: read(p) for p in before}, before)
        cfg = os.path.join(fx.root, "p.ini")
        write(cfg, "[package]\nimage = BIOS.ROM\n")
        r = run(*fx.args(cfg, **{"--config": cfg}))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("is the configuration " + cfg, r.stderr)

    def test_empty_settings_that_refuse_every_machine(self):
        for key, effect in (("bios-info", "the DOS program would refuse every machine"),
                            ("me-version", "the DOS program would refuse every machine"),
                            ("dos-flasher", "the DOS program would run no flash utility"),
                            ("flasher", "the Windows program would run no flash utility")):
            with self.subTest(key):
                r = run(*self.fx.args(self.pkg, **{"--" + key: None}))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.startswith("pkgtool: refused: --%s is empty: %s" % (key, effect)), r.stderr)
                self.assertIn("--allow-empty " + key, r.stderr)
                self.assertFalse(os.path.exists(self.pkg))
                # Without a Windows flash utility the files are kept: no remove-folder.
                keep = {"--option": "show-dialog|MEUF"} if key == "flasher" else {}
                r = run(*self.fx.args(self.pkg, **{"--" + key: None, "--allow-empty": key}, **keep))
                self.assertEqual(r.returncode, 0, r.stderr)
                os.remove(self.pkg)
        # One allowed is not all allowed; a name it does not apply to is a usage error.
        r = run(*self.fx.args(self.pkg, **{"--bios-info": None, "--flasher": None, "--allow-empty": "bios-info"}))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("--flasher is empty", r.stderr)
        r = run(*self.fx.args(self.pkg, **{"--allow-empty": "vendor"}))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("--allow-empty vendor: not a setting it applies to (bios-info, me-version, dos-flasher, flasher)",
                      r.stderr)

    def test_extract_only_keeps_the_files(self):
        # The flag, and the INI key, clear remove-folder of a package without a
        # Windows flash utility; without either such a package is refused.
        args = self.fx.args(self.pkg, **{"--flasher": None})
        r = run(*args, "--extract-only")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(run("verify", self.pkg).returncode, 0)
        d, _ = self.inspect()
        self.assertEqual(d["record"]["options"], ["show-dialog", "MEUF"])
        ini = os.path.join(self.tmp, "p.ini")
        write(ini, "[package]\nextract-only = yes\n")
        os.remove(self.pkg)
        r = run(*args, "--config", ini)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.inspect()[0]["record"]["options"], ["show-dialog", "MEUF"])
        write(ini, "[package]\nextract-only = maybe\n")
        self.assertEqual(run(*args, "--config", ini).returncode, 2)
        r = run(*self.fx.args(self.pkg), "--extract-only")
        self.assertEqual(r.returncode, 2)
        self.assertIn("leave out --flasher", r.stderr)

    def test_missing_me_tool_warns(self):
        # Built and sound, but both say what the flash utility will get.
        os.remove(os.path.join(self.fx.win, "MEInfoWin.exe"))
        r = run(*self.fx.args(self.pkg))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("warning: the Windows tools hold no MEInfoWin.exe: the flash utility will get /curme:0.0.0.0", r.stderr)
        r = run("verify", self.pkg)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("holds no MEInfoWin.exe: the flash utility gets /curme:0.0.0.0", r.stderr)
        # simulate: whatever the machine's ME version, the utility gets 0.0.0.0.
        r = run("simulate", self.pkg, "--identity", IDENTITY, "--me", "6.0.0.1100")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0.0.0.0 (the package holds no MEInfoWin.exe, so no report on any machine)", r.stdout)
        self.assertIn("/curme:0.0.0.0 ", r.stdout)

    def test_missing_default_template_is_named(self):
        lone = os.path.join(self.tmp, "bin")
        os.makedirs(lone)
        shutil.copy(PKGTOOL, lone)
        for arch, name in ((None, "flashpack-win32.exe"), ("x86", "flashpack-win32.exe"), ("x64", "flashpack-win.exe")):
            with self.subTest(arch):
                args = self.fx.args(self.pkg, **{"--template": None, "--dos-stub": STUB, "--arch": arch})
                r = subprocess.run([os.path.join(lone, "pkgtool"), *args], capture_output=True, text=True)
                self.assertEqual(r.returncode, 1)
                self.assertIn("%s is in none of" % name, r.stderr)
                self.assertIn(lone, r.stderr)
                self.assertFalse(os.path.exists(self.pkg))

    def test_arch_picks_the_default_template(self):
        # pkgtool beside its two default templates (the test templates here).
        lone = os.path.join(self.tmp, "bin")
        os.makedirs(lone)
        shutil.copy(PKGTOOL, lone)
        shutil.copy(TEMPLATE, os.path.join(lone, "flashpack-win.exe"))
        shutil.copy(TEMPLATE32, os.path.join(lone, "flashpack-win32.exe"))
        tool = os.path.join(lone, "pkgtool")
        cases = [
            # --arch, --template, exit, architecture of the package, warning
            (None, None, 0, "x86", None),
            ("x86", None, 0, "x86", None),
            ("x64", None, 0, "x64", None),
            ("x64", TEMPLATE32, 0, "x86", "is x86, not x64"),
            (None, TEMPLATE, 0, "x64", None),
            ("arm", None, 2, None, "unknown architecture"),
            ("X64", None, 2, None, "unknown architecture"),
        ]
        for arch, template, code, built, words in cases:
            with self.subTest(arch=arch, template=template):
                if os.path.exists(self.pkg):
                    os.remove(self.pkg)
                args = self.fx.args(self.pkg, **{"--template": template, "--dos-stub": STUB, "--arch": arch})
                r = subprocess.run([tool, *args], capture_output=True, text=True)
                self.assertEqual(r.returncode, code, r.stderr)
                if words:
                    self.assertIn(words, r.stderr)
                else:
                    self.assertEqual(r.stderr, "")
                if built:
                    self.assertEqual(self.inspect()[0]["architecture"], built)
                else:
                    self.assertFalse(os.path.exists(self.pkg))
        # An extracted package.ini names its arch: rebuilt without --template
        # it takes that arch's default template and gives the same bytes.
        self.build(**{"--template": TEMPLATE})
        out = os.path.join(self.tmp, "x")
        self.assertEqual(run("extract", self.pkg, "-d", out).returncode, 0)
        again = os.path.join(out, "pkg.exe")
        r = subprocess.run([tool, "build", "--config", os.path.join(out, "package.ini"), "-o", again],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(again), read(self.pkg))


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz"))
import seeds_pkg  # noqa: E402  (a PE template of a few hundred bytes)


def patched_template(changes):
    """seeds_pkg's template with optional-header and section fields set:
    changes maps ("opt", offset) or (section index, offset) to a u32."""
    t = bytearray(seeds_pkg.template())
    lfanew = struct.unpack_from("<I", t, 0x3C)[0]
    for (where, off), value in changes.items():
        base = lfanew + 24 + (off if where == "opt" else 240 + 40 * where + off)
        struct.pack_into("<I", t, base, value)
    return bytes(t)


class Hostile(Base):
    """Templates that do not fit a PE are refused with their reason and
    nothing is written; large sound packages build and verify."""

    TEMPLATES = [
        # Both alignments 2^31: the writer's 32-bit layout wrapped past 4 GB.
        ("alignments of 2^31", {("opt", 32): 0x80000000, ("opt", 36): 0x80000000}, "FileAlignment 0x80000000"),
        ("FileAlignment over 64 KB", {("opt", 32): 0x20000, ("opt", 36): 0x20000}, "up to 64 KB"),
        ("two data directories", {("opt", 108): 2}, "fewer than the 3"),
        ("a section wrapping past 4 GB", {(2, 12): 0xFFFFF000, (2, 8): 0x2000}, "passes 4 GB"),
        ("overlapping sections", {(1, 12): 0x1000}, "overlaps the section before it"),
    ]

    def test_templates_that_do_not_fit_a_pe(self):
        out_dir = os.path.join(self.tmp, "out")
        os.makedirs(out_dir)
        good = os.path.join(self.tmp, "small.exe")
        write(good, seeds_pkg.template())
        self.build(os.path.join(self.tmp, "ok.exe"), **{"--template": good})
        self.assertEqual(run("verify", os.path.join(self.tmp, "ok.exe")).returncode, 0)
        for name, changes, reason in self.TEMPLATES:
            with self.subTest(name):
                t = os.path.join(self.tmp, "t.exe")
                write(t, patched_template(changes))
                r = run(*self.fx.args(os.path.join(out_dir, "pkg.exe"), **{"--template": t}))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertEqual(os.listdir(out_dir), [])

    def test_claimed_counts_cost_no_memory(self):
        # The Windows tools' directory claims 0xFFFFFFFF entries and
        # 250,000 distinct ones follow in a 1.4 MB stream (once 180 MB
        # collected); or it claims 200,000, which 64 MB of zeros could hold,
        # with an empty name at the first.
        write(os.path.join(self.fx.win, "FLASHWIN.EXE"), os.urandom(2_000_000))
        self.build()
        good = bytearray(read(self.pkg))
        entries = b"".join(struct.pack("<II28xI", i, 0, 1) + (b"N%07d" % i).ljust(260, b"\0") for i in range(250_000))
        cases = [
            ("distinct names", 0xFFFFFFFF, entries, "The file list runs past the end of the data file"),
            ("zeros", 200_000, bytes(64 << 20), "entry 0: Invalid file name"),
        ]
        for name, count, body, fault in cases:
            with self.subTest(name):
                data = bytearray(good)
                set_block(data, 2001, stream(struct.pack("<I", count) + body))
                bad = os.path.join(self.tmp, "bad.exe")
                write(bad, peread.with_checksum(bytes(data)))
                r = run("verify", bad)
                self.assertEqual(r.returncode, 1)
                self.assertIn("Windows tools payload: " + fault, r.stdout)
                self.assertLess(peak_rss_kb([PKGTOOL, "verify", bad]), 64 * 1024)

    def test_verify_holds_a_constant_whatever_the_size(self):
        # A 48 MB image that does not compress: the package is as large, and
        # verify and extract hold only the pages they are at.
        write(self.fx.image, random.Random(5).randbytes(48 << 20))
        self.build()
        self.assertLess(peak_rss_kb([PKGTOOL, "verify", self.pkg]), 32 * 1024)
        self.assertLess(peak_rss_kb([PKGTOOL, "extract", self.pkg, "-d", os.path.join(self.tmp, "x")]), 32 * 1024)
        self.assertEqual(os.path.getsize(os.path.join(self.tmp, "x", "image", "BIOS.ROM")), 48 << 20)

    def test_ten_thousand_windows_tools(self):
        # Once quadratic in the duplicate check (16 s to build, 17 s to verify).
        for i in range(10000):
            write(os.path.join(self.fx.win, "T%05d.DLL" % i), b"%d" % i)
        self.build()
        r = run("verify", self.pkg)
        self.assertEqual(r.returncode, 0, r.stdout[:2000])
        d, _ = self.inspect()
        self.assertEqual(len(d["payloads"][1]["entries"]), 10003)


def with_certificate_table(data, body):
    """The package with a certificate table appended and named by the
    security directory, as a signing tool leaves it (the bytes need not be
    a real signature: diff compares them)."""
    b = bytearray(data) + bytes(-len(data) % 8)
    at = len(b)
    b += struct.pack("<IHH", 8 + len(body), 0x200, 2) + body
    struct.pack_into("<II", b, peread.directory_offset(b, peread.SECURITY_DIRECTORY), at, len(b) - at)
    return peread.with_checksum(bytes(b))


def swap_two_bytes(path):
    """The same size and byte sum, other data."""
    d = bytearray(read(path))
    i = next(k for k in range(len(d) - 1) if d[k] != d[k + 1])
    d[i], d[i + 1] = d[i + 1], d[i]
    st = os.stat(path)
    write(path, bytes(d))
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def pe_checksum_off_by_one(data):
    b = bytearray(data)
    at = peread.lfanew(data) + 24 + 64
    struct.pack_into("<I", b, at, struct.unpack_from("<I", b, at)[0] + 1)
    return bytes(b)


class Diff(Base):
    """pkgtool diff between a package and one built from changed inputs."""

    def prepare(self, name):
        fx = self.fx
        if name == "a tool added and one removed":
            write(os.path.join(fx.win, "NEW.DLL"), b"new " * 10)
            os.remove(os.path.join(fx.win, "driver.sys"))
        elif name == "a tool's data, same size and checksum":
            swap_two_bytes(os.path.join(fx.dos, "AFUDOS.EXE"))
        elif name == "an image's time":
            os.utime(fx.image, ns=(T_ACCESS, T_WRITE + 5 * 10**9))
        return {}

    CASES = [
        # name, build arguments of B, what B is made into, exit, parts that differ,
        # lines the text shows
        ("the same inputs", {}, None, 0, set(), ["template     same", "the packages are the same"]),
        ("record fields", {"--me-version": "6.0.0.1200", "--option": "show-dialog"}, None, 1, {"record", "version"},
         ['  szMEVersion        "6.0.0.1126" -> "6.0.0.1200"',
          "  dwOption           0x00000007 remove-folder|show-dialog|MEUF -> 0x00000002 show-dialog",
          '  FileVersion        "A03, ME 6.0.0.1126" -> "A03, ME 6.0.0.1200"']),
        ("a tool added and one removed", {}, None, 1, {"payload 2001"},
         ["payload 2001 (Windows tools)", "  added    NEW.DLL (40 bytes)", "  removed  driver.sys (2100 bytes)"]),
        ("a tool's data, same size and checksum", {}, None, 1, {"payload 2000"},
         ["  changed  AFUDOS.EXE", "           data      crc32 0x"]),
        ("an image's time", {}, None, 1, {"payload 2002"},
         ["           written   2020-09-13 12:26:40.7654321 UTC -> 2020-09-13 12:26:45.7654321 UTC"]),
        ("vendor", {"--vendor": "Orvel Ltd"}, None, 1, {"version"},
         ['  CompanyName        "Orvel Systems" -> "Orvel Ltd"']),
        ("another template", {"--template": TEMPLATE32}, None, 1, {"template"},
         ["template     differs", "  architecture x64 -> x86"]),
        ("another DOS program", {"--dos-stub": "BIG"}, None, 1, {"dosProgram"}, ["DOS program  differs"]),
        ("signed", {}, lambda d: with_certificate_table(d, b"\x30\x82" + bytes(30)), 1, {"signature", "faults"},
         ["signature    differs", "  unsigned -> signed (40 bytes)"]),
        ("a damaged image stream", {}, flip_stream_byte, 1, {"payload 2002", "faults"},
         ["payload 2002 (image)\n  does not decode in B\n", "  B only: image block: the stream does not inflate"]),
        # Nothing but the checksum field differs: verify's fault tells them apart.
        ("a wrong PE checksum", {}, pe_checksum_off_by_one, 1, {"faults"},
         ["faults       differs\n  B only: PE checksum 0x"]),
    ]

    def test_diff_table(self):
        base = os.path.join(self.tmp, "a", "pkg.exe")
        os.makedirs(os.path.dirname(base))
        self.build(base)
        # Zeros behind the DOS program would be the header's padding: the
        # other DOS program carries 64 other bytes.
        big = os.path.join(self.tmp, "BIG.EXE")
        write(big, read(STUB) + b"\x01" * 64)
        pristine = os.path.join(self.tmp, "pristine")
        shutil.copytree(self.fx.root, pristine, copy_function=shutil.copy2)
        for name, over, change, code, parts, lines in self.CASES:
            with self.subTest(name):
                shutil.rmtree(self.fx.root)
                shutil.copytree(pristine, self.fx.root, copy_function=shutil.copy2)
                args = dict(self.prepare(name), **over)
                if args.get("--dos-stub") == "BIG":
                    args["--dos-stub"] = big
                self.build(**args)
                if change:
                    write(self.pkg, change(read(self.pkg)))
                r = run("diff", base, self.pkg)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                for line in lines:
                    self.assertIn(line, r.stdout)
                j = run("diff", "--json", base, self.pkg)
                self.assertEqual(j.returncode, code)
                d = json.loads(j.stdout)
                self.assertEqual(d["same"], code == 0)
                differ = {k for k in ("record", "version") if d[k]}
                differ |= {"payload %d" % p["id"] for p in d["payloads"]
                           if p["unreadable"] or p["added"] or p["removed"] or p["changed"]}
                differ |= {k for k in ("template", "dosProgram", "signature", "faults") if not d[k]["same"]}
                self.assertEqual(differ, parts)

    def test_files_that_are_no_package(self):
        self.build()
        text = os.path.join(self.tmp, "notes.txt")
        write(text, b"not a package\n" * 10)
        for a, b in ((text, self.pkg), (self.pkg, text), (self.pkg, "/nonexistent.exe")):
            with self.subTest(a=a, b=b):
                r = run("diff", a, b)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)


class Wine(Base):
    def test_windows_finds_its_resources(self):
        if not shutil.which("wine"):
            self.skipTest("no wine")
        prefix = os.path.join(self.tmp, "wine")
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("DISPLAY", None)
        try:
            subprocess.run(["timeout", "-k", "5", "120", "wine", "wineboot", "--init"], env=env, capture_output=True)
            for t in VARIANTS:
                with self.subTest(t):
                    pkg = os.path.join(self.tmp, os.path.basename(t))
                    self.build(pkg, **{"--template": t})
                    d, _ = self.inspect(pkg)
                    r = subprocess.run(["timeout", "-k", "5", "120", "wine", pkg], env=env, capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    lines = r.stdout.replace("\r", "").split("\n")
                    for b in d["blocks"]:
                        self.assertIn("SETUP %d %d" % (b["id"], b["resource"]["size"]), lines)
                    # The template's own resources are still there, and its
                    # version resource is the package's.
                    own = not t.endswith("-bare.exe")
                    self.assertEqual("RCDATA 0" not in lines, own, lines)
                    self.assertEqual("MANIFEST 0" not in lines, own, lines)
                    v = d["version"]
                    self.assertIn("VERSION %d" % peread.resources(read(pkg), verinfo.RT_VERSION)[1][2], lines)
                    self.assertIn("VERFIXED %s %s" % (v["fileVersion"], v["productVersion"]), lines)
                    self.assertIn("VERTRANSLATION 0409 1200", lines)
                    self.assertEqual(sorted(l for l in lines if l.startswith("VERSTRING ")),
                                     sorted("VERSTRING %s=%s" % kv for kv in v["strings"].items()))
        finally:
            subprocess.run(["timeout", "-k", "5", "60", "wineserver", "-w"], env=env)


class Dosbox(Base):
    def setUp(self):
        super().setUp()
        self.dos = dosbox.Folder()
        self.addCleanup(self.dos.cleanup)

    def test_dos_runs_the_stub(self):
        if not shutil.which("dosbox"):
            self.skipTest("no dosbox")
        self.build()
        self.dos.add("PKG.EXE", source=self.pkg)
        self.assertEqual(self.dos.run("PKG.EXE >OUT.TXT"), 42)
        self.assertIn("pkgtool test stub", self.dos.read("OUT.TXT"))

    def test_dos_headers_verify_refuses_in_dos(self):
        # The stub exits 42 when DOS runs it.
        if not shutil.which("dosbox"):
            self.skipTest("no dosbox")
        self.build()
        good = read(self.pkg)
        for name, damage, _reason, runs in DOS_HEADER_DAMAGES:
            with self.subTest(name):
                self.dos.add("PKG.EXE", data=damage(good))
                try:
                    rc = self.dos.run("PKG.EXE >OUT.TXT", timeout=15)
                except AssertionError:
                    rc = "hang"
                self.assertEqual(rc == 42, runs, rc)

    def test_dos_applies_the_relocations_of_the_stub(self):
        # A DOS program whose relocation table lies across e_lfanew (as a
        # 28-byte header's, at 0x1C): pkgtool moves the table behind the
        # header, and DOS still adds the load segment to each word it names.
        if not shutil.which("dosbox"):
            self.skipTest("no dosbox")
        msg = b"relocated stub\r\n$"
        words = 0x26 + len(msg)
        code = bytes([0xB8, 0, 0, 0x8E, 0xD8, 0xBA]) + struct.pack("<H", 0x26)   # mov ax,SEG; mov ds,ax; mov dx,msg
        code += bytes([0xB4, 0x09, 0xCD, 0x21, 0x8C, 0xD8, 0xBE]) + struct.pack("<H", words)   # print; mov ax,ds; mov si,words
        code += bytes([0xB9, 8, 0, 0x3B, 0x04, 0x75, 0x09, 0x46, 0x46, 0xE2, 0xF8])   # 8 times: cmp ax,[si]; jne fail
        code += bytes([0xB8, 42, 0x4C, 0xCD, 0x21, 0xB8, 1, 0x4C, 0xCD, 0x21])   # exit 42; fail: exit 1
        assert len(code) == 0x26
        relocs = [(1, 0)] + [(words + 2 * i, 0) for i in range(8)]
        stub = os.path.join(self.tmp, "RELOC.EXE")
        write(stub, mzwrite.mz_program(code + msg + bytes(16), relocs=relocs, reloc_at=0x1C))
        self.build(**{"--dos-stub": stub})
        data = read(self.pkg)
        self.assertGreaterEqual(struct.unpack_from("<H", data, 0x18)[0], 0x40)
        self.dos.add("PKG.EXE", source=self.pkg)
        self.assertEqual(self.dos.run("PKG.EXE >OUT.TXT"), 42)
        self.assertIn("relocated stub", self.dos.read("OUT.TXT"))

    def test_the_dos_program_unpacks_its_package(self):
        # The real DOS program, when it is built, finds the blocks pkgtool
        # wrote into either template, inflates both packages and reaches the
        # image check.
        real = os.path.join(dosbox.BIN, "FLASHDOS.EXE")
        if not (shutil.which("dosbox") and os.path.exists(real)):
            self.skipTest("no DOS program or DOSBox")
        for template, arch, _form in ARCHES:
            with self.subTest(arch):
                self.build(**{"--dos-stub": real, "--template": template})
                self.dos.add("PKG.EXE", source=self.pkg)
                self.assertNotEqual(self.dos.run("PKG.EXE /nopause >OUT.TXT", timeout=90), dosbox.RESTART)
                out = self.dos.read("OUT.TXT")
                self.assertIn("Begin to check BIOS bin file.", out)
                self.assertNotIn("There isn't useful file", out)


if __name__ == "__main__":
    for name in ("PKGTOOL", "TEMPLATE", "TEMPLATE32", "STUB"):
        if not os.environ.get(name):
            sys.exit("test_pkgtool.py: %s is not set" % name)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
