"""The real FLASHDOS.EXE as the DOS stub of real packages made by pkgtool,
run in DOSBox with DOS stand-ins of the flash utility and the ME tool.

FLASHTST.EXE is the same program built to read the BIOS identity from a
writable segment, where PLANT.EXE puts the machine's identity first; the
product, FLASHDOS.EXE, reads F000h, which holds no identity in DOSBox.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dosbox import BIN, RESTART, DosboxCase, program  # noqa: E402
from pkgblocks import MARKERS, block_body  # noqa: E402

NEW_ID = "$QK$B2$A04$122109$D1$Orvel Tower 440$0000"
FILES = ["AFUDOS.EXE", "MEINFO.EXE", "A04.BIN"]
WORK_FILES = ["WASTE.DAT", "MEVER.TXT", "DOSEXE.DAT", "UDOSEXE.DAT", "BIN.DAT", "UBIN.DAT"]
HELP_LINE = " 1), /forceit or /FORCEIT : Will ignore the block that halts flashing the same version;\n"


def machine_identity(version="A03", system="Orvel Tower 440"):
    """The ROM form: text up to the last '$', the raw word, two zero bytes."""
    return f"$QK$B2${version}$122109$D1${system}$".encode() + b"\x34\x12\x00\x00"


def build_package(out, stub, workdir, option="0x7"):
    dos_tools = os.path.join(workdir, "dos")
    win_tools = os.path.join(workdir, "win")
    os.makedirs(dos_tools, exist_ok=True)
    os.makedirs(win_tools, exist_ok=True)
    shutil.copyfile(program("FLASHSTB.EXE"), os.path.join(dos_tools, "AFUDOS.exe"))
    shutil.copyfile(program("METOOL.EXE"), os.path.join(dos_tools, "MEInfo.exe"))
    with open(os.path.join(win_tools, "VUD.exe"), "wb") as f:
        f.write(b"a Windows tool")
    image = os.path.join(workdir, "A04.BIN")
    with open(image, "wb") as f:
        f.write(bytes((i * 37 + (i >> 9)) & 0xFF for i in range(300000)))
    subprocess.run([os.path.join(BIN, "pkgtool"), "build", "-o", out, "--dos-stub", stub,
                    "--template", program("flashpack-win.exe"),
                    "--win-tools", win_tools, "--dos-tools", dos_tools, "--image", image,
                    "--flasher", "VUD.exe", "--dos-flasher", "AFUDOS.exe",
                    "--bios-info", NEW_ID, "--me-version", "6.0.0.1200", "--option", option],
                   check=True, capture_output=True)


class FlashDos(DosboxCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="flashdos-")
        cls.packages = {}
        for name, stub in (("test", "FLASHTST.EXE"), ("product", "FLASHDOS.EXE")):
            path = os.path.join(cls.work, name + ".exe")
            build_package(path, program(stub), cls.work)
            cls.packages[name] = path
        # A package whose image stream ends in a wrong Adler-32 sum.
        with open(cls.packages["test"], "rb") as f:
            data = bytearray(f.read())
        at, body = block_body(data, 2002)
        data[at + len(body) - 1] ^= 0xFF
        cls.packages["damaged"] = os.path.join(cls.work, "damaged.exe")
        with open(cls.packages["damaged"], "wb") as f:
            f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def flash(self, args="", package="test", identity=machine_identity(), env=(), keys=b""):
        """Runs the package as UPDATE.EXE; exit code and console text."""
        self.dos.add("UPDATE.EXE", source=self.packages[package])
        self.dos.add("PLANT.EXE", source=program("PLANT.EXE"))
        self.dos.add("ID.BIN", identity)
        self.dos.add("KEYS.TXT", keys)
        rc = self.dos.run("PLANT ID.BIN 2123", *[f"set {e}" for e in env],
                          f"UPDATE.EXE{args} <KEYS.TXT >OUT.TXT")
        for helper in ("UPDATE.EXE", "PLANT.EXE", "ID.BIN", "KEYS.TXT"):
            os.remove(self.dos.find(helper))
        return rc, self.dos.read("OUT.TXT")

    def flash_log(self):
        return self.dos.read("FLASHLOG.TXT") or ""

    def assertLeft(self, names):
        self.assertEqual(self.dos.names(), sorted(names + ["OUT.TXT"]))

    def test_full_run(self):
        """ME update yes: " /MEUF"; the question beeps at Enter, then "n"."""
        rc, out = self.flash(env=["MEVER=6.0.0.1100"], keys=b"\rn")
        self.assertEqual(rc, 0, out)
        self.assertIn("The old ME version : 6.0.0.1100\nThe new ME version : 6.0.0.1200\n", out)
        self.assertIn("\nInvoke the exe file!\n", out)
        self.assertTrue(out.endswith("\nALL Files removed!\nReboot the computer, Yes or No ?n"), out[-80:])
        log = self.flash_log()
        self.assertIn("tail=[ A04.BIN  /P /B /ICLC /MEUF]\n", log)
        self.assertIn("image=A04.BIN present\n", log)
        self.assertLeft(["FLASHLOG.TXT"])   # option bit 0: everything removed

    def test_restarts(self):
        """"y" after a beep key, and /nopause without a question, restart."""
        for name, args, keys, question in (("answer y", "", b"xy", True),
                                           ("/nopause", " /nopause", b"", False)):
            with self.subTest(case=name):
                rc, out = self.flash(args, env=["MEVER=6.0.0.1100"], keys=keys)
                self.assertEqual(rc, RESTART, out)
                self.assertIn("image=A04.BIN present\n", self.flash_log())
                self.assertTrue(out.endswith("Reboot the computer, Yes or No ?y") if question
                                else out.endswith("\nALL Files removed!"), out[-80:])
                self.assertLeft(["FLASHLOG.TXT"])
                os.remove(self.dos.find("FLASHLOG.TXT"))
                os.remove(self.dos.find("OUT.TXT"))

    def test_refusals(self):
        cases = [
            # name, args, package, identity, exit code, texts, files left
            ("same version", "", "test", machine_identity("A04"), 0,
             ["The old BIOS version:A04", "\nALL Files removed!"], []),
            ("other system", "", "test", machine_identity(system="Orvel Tower 450"), 1,
             ["\nThe current system ID:Orvel Tower 450", "\nALL Files removed!"], []),
            ("product reads F000h", "", "product", machine_identity(), 1,
             ["\nThe current system ID:", "\nThe new system ID:Orvel Tower 440"], []),
            ("help", " /?", "test", machine_identity(), 1, ["\n" + HELP_LINE], []),
            ("invalid switch", " /forceit /bogus", "test", machine_identity(), 1,
             ["\nThe parameter /bogus invalid!\n"], []),
            # The image stream fails to inflate: the DOS package's files and
            # the image's work files are removed.
            ("damaged package", "", "damaged", machine_identity(), 1,
             ["\nError! unbin = -3\n", "\nALL Files removed!"], []),
        ]
        for name, args, package, identity, code, texts, left in cases:
            with self.subTest(case=name):
                rc, out = self.flash(args, package, identity)
                self.assertEqual(rc, code, out)
                for text in texts:
                    self.assertIn(text, out)
                self.assertNotIn("Invoke the exe file!", out)
                self.assertEqual(self.flash_log(), "")
                self.assertLeft(left)
                for extra in left:
                    os.remove(self.dos.find(extra))
                os.remove(self.dos.find("OUT.TXT"))

    def test_failed_flash(self):
        """The utility's own status 1 fails the run, and everything is removed."""
        rc, out = self.flash(env=["MEVER=6.0.0.1100", "FLASHRC=1"])
        self.assertEqual(rc, 1, out)
        self.assertIn("\nAFUDOS.exe A04.BIN  /P /B /ICLC /MEUF run fail.\n", out)
        self.assertIn("image=A04.BIN present\n", self.flash_log())
        self.assertLeft(["FLASHLOG.TXT"])

    def test_no_stub_holds_a_marker(self):
        """A front end that held a whole marker would find itself in the scan."""
        for name in ("FLASHDOS.EXE", "FLASHTST.EXE", "flashpack-win.exe"):
            path = os.path.join(BIN, name)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            for m in MARKERS.values():
                with self.subTest(program=name, marker=m):
                    self.assertNotIn(m, data)
        self.assertTrue(os.path.exists(os.path.join(BIN, "FLASHDOS.EXE")))


if __name__ == "__main__":
    unittest.main()
