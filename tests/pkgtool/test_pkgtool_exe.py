#!/usr/bin/env python3
"""pkgtool.exe, the Windows build of pkgtool, under Wine beside the Linux one.

Both build a package from the same inputs (their times set here), taking
the front ends they find beside themselves in build/bin; the packages must
be byte-identical.  pkgtool.exe then verifies and extracts it, and says what
the Linux build says of a damaged one.  The inputs and the output lie in a
folder whose name the ANSI code page lacks, given on the command line: the
Windows build reads its wide command line and opens every path by the
wide-character calls.

usage: test_pkgtool_exe.py   (FLASHPACK_BIN, WINE_WORK from the environment)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "win"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import check_template  # noqa: E402
import peread  # noqa: E402
import signing  # noqa: E402
import wine_case  # noqa: E402

BIN = os.environ.get("FLASHPACK_BIN", os.path.join(ROOT, "build", "bin"))
WORK = os.environ.get("WINE_WORK", os.path.join(ROOT, "build", "winetest"))
PKGTOOL = os.path.join(BIN, "pkgtool")
PKGTOOL_EXE = os.path.join(BIN, "pkgtool.exe")
IDENTITY = "$QK$B2$A03$122109$D1$Orvel Tower 440$0000"
# Modification and access times in whole 100 ns steps, one pair per file.
T_WRITE = 1_589_000_000_123_456_700
T_ACCESS = 1_700_000_000_000_000_000
# Names the ANSI code page (1252) lacks, and a blank.
FOLDER = "пакет 更新"


def win_path(path):
    return "Z:" + path.replace("/", "\\")


class PkgtoolExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pkgtool-exe-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        wine_case.copy_prefix(wine_case.ready_prefix(ROOT, WORK, "x64"), cls.prefix)
        cls.dir = os.path.join(cls.tmp, FOLDER)
        files = {
            "win/FLASHWIN.EXE": os.urandom(20000),
            "win/flashdrv.sys": b"driver " * 3000,
            "win/MEInfoWin.exe": os.urandom(7000),
            "dos/AFUDOS.EXE": os.urandom(9000),
            "dos/MEINFO.EXE": b"meinfo " * 900,
            "BIOS.ROM": bytes((i * 7 + (i >> 8)) & 0xFF for i in range(262144)),
        }
        for i, (name, data) in enumerate(sorted(files.items())):
            path = os.path.join(cls.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, ns=(T_ACCESS + i * 100, T_WRITE + i * 10_000_100))
        cls.files = files

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["timeout", "-k", "5", "30", "wineserver", "-k"], env=cls.env(), capture_output=True)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def env(cls):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "FLASHPACK_DATA")}
        # Wine takes the command line in the locale's character set.
        env.update(WINEPREFIX=cls.prefix, WINEDEBUG="-all", LC_ALL="C.UTF-8",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        return env

    def args(self, out, path=lambda p: p):
        d = lambda n: path(os.path.join(self.dir, n))  # noqa: E731
        return ["build", "-o", d(out), "--win-tools", d("win"), "--dos-tools", d("dos"), "--image", d("BIOS.ROM"),
                "--flasher", "FLASHWIN.EXE", "--dos-flasher", "AFUDOS.EXE", "--bios-info", IDENTITY,
                "--me-version", "6.0.0.1126", "--option", "remove-folder|show-dialog|MEUF"]

    def linux(self, *args, env=()):
        return subprocess.run([PKGTOOL, *args], capture_output=True, text=True, env=dict(self.env(), **dict(env)))

    def wine(self, *args, env=()):
        r = subprocess.run(["timeout", "-k", "5", "120", "wine", PKGTOOL_EXE, *args], capture_output=True,
                           env=dict(self.env(), **dict(env)))
        # No display: wait for the prefix's wineserver before the next step.
        subprocess.run(["timeout", "-k", "5", "60", "wineserver", "-w"], env=self.env())
        r.stdout = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        r.stderr = r.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        return r

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def built(self):
        """The package from each build, made once; both under one name, which
        the package's version resource holds."""
        if not os.path.exists(os.path.join(self.dir, "wine", "update.exe")):
            for d in ("linux", "wine"):
                os.makedirs(os.path.join(self.dir, d), exist_ok=True)
            r = self.linux(*self.args("linux/update.exe"))
            self.assertEqual(r.returncode, 0, r.stderr)
            r = self.wine(*self.args("wine/update.exe", win_path))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return self.read("linux/update.exe"), self.read("wine/update.exe")

    def test_static_and_beside_the_front_ends(self):
        dlls = [d.lower() for d in check_template.imports(PKGTOOL_EXE)]
        self.assertEqual(sorted(set(dlls) - check_template.KNOWN_DLLS), [], dlls)
        r = self.wine("--help")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Either separator joins a path on Windows.
        found = r.stdout.replace("/", "\\")
        for name in ("flashpack-win32.exe", "flashpack-win.exe", "FLASHDOS.EXE"):
            self.assertIn("%s: %s (beside pkgtool)" % (name, win_path(os.path.join(BIN, name))), found)

    def test_same_inputs_give_the_same_bytes(self):
        linux, wine = self.built()
        self.assertEqual(len(linux), len(wine))
        self.assertTrue(linux == wine, "pkgtool.exe built other bytes than pkgtool")

    def test_source_date_epoch_clamps_alike(self):
        # A whole second just before the inputs' times: every time is clamped.
        env = [("SOURCE_DATE_EPOCH", str(T_WRITE // 10**9))]
        for d in ("epoch-linux", "epoch-wine"):
            os.makedirs(os.path.join(self.dir, d), exist_ok=True)
        r = self.linux(*self.args("epoch-linux/update.exe"), env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.wine(*self.args("epoch-wine/update.exe", win_path), env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        linux, wine = self.read("epoch-linux/update.exe"), self.read("epoch-wine/update.exe")
        self.assertTrue(linux == wine, "pkgtool.exe clamped otherwise than pkgtool")
        self.assertFalse(linux == self.built()[0], "SOURCE_DATE_EPOCH changed nothing")

    def test_verify_and_extract(self):
        self.built()
        pkg = win_path(os.path.join(self.dir, "wine", "update.exe"))
        r = self.wine("verify", pkg)
        # The front ends beside pkgtool.exe are the ones it ships.
        self.assertRegex(r.stdout, "^" + re.escape(pkg) + r": sound, unsigned\nfront ends: flashpack [0-9.]+, x86\n$")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.dir, "出力")
        r = self.wine("extract", pkg, "-d", win_path(out))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = self.linux("extract", os.path.join(self.dir, "linux", "update.exe"), "-d",
                       os.path.join(self.dir, "linux-out"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for sub, name in [("win", n[4:]) for n in self.files if n.startswith("win/")] + \
                         [("dos", n[4:]) for n in self.files if n.startswith("dos/")] + [("image", "BIOS.ROM")]:
            src = os.path.join(self.dir, name if sub == "image" else sub + "/" + name)
            got = os.path.join(out, sub, name)
            self.assertEqual(self.read(got), self.read(src), got)
            self.assertEqual(os.stat(got).st_mtime_ns, os.stat(src).st_mtime_ns, got)
        for name in ("package.ini", "dos-stub.exe"):
            self.assertEqual(self.read(os.path.join(out, name)), self.read(os.path.join("linux-out", name)), name)
        # Again into the same folder: refused as not empty; merged with
        # --force, it replaces no file that is there.
        r = self.wine("extract", pkg, "-d", win_path(out))
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("is not empty; give --force", r.stderr)
        r = self.wine("extract", pkg, "-d", win_path(out), "--force")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("package.ini is there already; extract replaces no file", r.stderr)

    def test_damaged_package_gets_the_same_reasons(self):
        data = bytearray(self.built()[0])
        data[len(data) // 2] ^= 0x5A
        with open(os.path.join(self.dir, "damaged.exe"), "wb") as f:
            f.write(data)
        path = os.path.join(self.dir, "damaged.exe")
        linux = self.linux("verify", path)
        wine = self.wine("verify", win_path(path))
        self.assertEqual(linux.returncode, 1, linux.stdout)
        self.assertEqual((wine.returncode, wine.stdout.replace(win_path(path), path)),
                         (1, linux.stdout), wine.stderr)

    def test_signatures_get_the_same_verdicts(self):
        """pkgtool.exe checks digests, signatures and chains through bcrypt
        and crypt32: the verdicts of the Linux build, for P-256 and RSA
        signers, nested signatures, a changed byte, a changed certificate
        and a trust anchor that is not the signer's."""
        unsigned = os.path.join(self.dir, "linux", "update.exe")
        self.built()
        ca = signing.TestCA(os.path.join(self.tmp, "ca"))
        other = signing.TestCA(os.path.join(self.tmp, "other-ca"))
        rsa = ca.signer("/O=Orvel Test/CN=flashpack rsa signer", rsa=True)
        files = {}
        for name, how in [("ecdsa", {}), ("rsa", {"signer": rsa})]:
            files[name] = os.path.join(self.dir, name + ".exe")
            ca.sign(unsigned, files[name], **how)
        files["nested"] = os.path.join(self.dir, "nested.exe")
        ca.sign(files["ecdsa"], files["nested"], digest="sha1", nest=True, signer=rsa)
        for name, source, at in (("changed", "nested", lambda d: len(d) // 3),
                                 ("certificate", "ecdsa", lambda d: d.rindex(b"flashpack test signer") + 3)):
            data = bytearray(self.read(files[source]))
            data[at(data)] ^= 0x01
            files[name] = os.path.join(self.dir, name + ".exe")
            with open(files[name], "wb") as f:
                f.write(peread.with_checksum(bytes(data)))
        # name, anchors, Linux's exit code; the texts must be the same
        cases = [(n, a, c) for n in ("ecdsa", "rsa", "nested") for a, c in ((None, 0), (ca.root, 0), (other.root, 1))]
        cases += [("changed", None, 1), ("changed", ca.root, 1), ("certificate", None, 0)]
        for name, anchors, code in cases:
            with self.subTest(name, anchors=anchors):
                path = files[name]
                extra = ["--ca", anchors] if anchors else []
                linux = self.linux("verify", *extra, path)
                wine = self.wine("verify", *(["--ca", win_path(anchors)] if anchors else []), win_path(path))
                self.assertEqual(linux.returncode, code, linux.stdout)
                got = wine.stdout.replace(win_path(path), path).replace(win_path(anchors or "-"), anchors or "-")
                self.assertEqual((wine.returncode, got), (linux.returncode, linux.stdout), wine.stderr)
        # A certificate changed after its issuer signed it: both refuse the chain.
        linux = self.linux("verify", "--ca", ca.root, files["certificate"])
        wine = self.wine("verify", "--ca", win_path(ca.root), win_path(files["certificate"]))
        self.assertEqual((linux.returncode, wine.returncode), (1, 1), linux.stdout + wine.stdout)
        self.assertIn("untrusted signature", linux.stdout)
        self.assertIn("untrusted signature", wine.stdout)

    def test_settings_file_reads_as_on_linux(self):
        # A byte-order mark, CRLF line ends and a line far past 199
        # characters whose tail looks like another setting.
        lines = ["\ufeff[package]", "win-tools = win", "dos-tools = dos", "image = BIOS.ROM",
                 "flasher = FLASHWIN.EXE", "dos-flasher = AFUDOS.EXE", "bios-info = " + IDENTITY,
                 "me-version = 6.0.0.1126", "option = MEUF",
                 "vendor = " + "V" * 250 + " image = other.bin"]
        cases = [
            # name, lines, exit code, refusal
            ("long lines", lines, 0, ""),
            ("NUL byte", lines[:3] + ["image = BIOS.ROM\0x"] + lines[4:], 2, "line 4: a NUL byte"),
            ("key twice", lines + ["image = other.bin"], 2, "image is given twice, on lines 4 and 11"),
            ("unknown keys", lines + ["colour = red", "size = 1"], 2,
             'unknown setting "colour" (line 11), "size" (line 12)'),
        ]
        ini = os.path.join(self.dir, "settings.ini")
        for name, text, code, refusal in cases:
            with self.subTest(name):
                with open(ini, "w", encoding="utf-8", newline="") as f:
                    f.write("\r\n".join(text) + "\r\n")
                outs = {}
                for who, tool, path in (("linux", self.linux, lambda p: p), ("wine", self.wine, win_path)):
                    out = os.path.join(self.dir, who, "ini.exe")
                    r = tool("build", "--config", path(ini), "-o", path(out))
                    self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                    self.assertIn(refusal, r.stderr)
                    if code == 0:
                        outs[who] = self.read(os.path.join(who, "ini.exe"))
                if code == 0:
                    self.assertTrue(outs["linux"] == outs["wine"], "pkgtool.exe read the settings otherwise")

    def test_refusals_are_clear(self):
        cases = [
            # arguments, exit code, text in the error output
            (["verify", win_path(os.path.join(self.dir, "none.exe"))], 1, "can not open"),
            (["build", "--config", win_path(os.path.join(self.dir, "package.ini")), "-o", "x.exe"], 2,
             'unknown setting "imag" (line 2)'),
            (["frobnicate"], 2, ""),
        ]
        for args, code, text in cases:
            with self.subTest(args=args[0]):
                with open(os.path.join(self.dir, "package.ini"), "w") as f:
                    f.write("[package]\nimag = BIOS.ROM\n")
                r = self.wine(*args)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertIn(text, r.stderr)


if __name__ == "__main__":
    unittest.main()
