"""The real FLASHDOS.EXE as the DOS stub of real packages made by pkgtool,
run in DOSBox with DOS stand-ins of the flash utility and the ME tool.

FLASHTST.EXE is the same program built to read the BIOS identity from a
writable segment, where PLANT.EXE puts the machine's identity first; the
product, FLASHDOS.EXE, reads F000h, which holds no identity in DOSBox.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dosbox import BIN, NEW_ID, RESTART, DosboxCase, build_package, machine_identity, program, program_bytes  # noqa: E402
from mzwrite import mz_program  # noqa: E402
from pkgblocks import MARKERS, with_record, with_wrong_image_adler  # noqa: E402
from signing import TestCA  # noqa: E402

FILES = ["AFUDOS.EXE", "MEINFO.EXE", "A04.BIN"]
WORK_FILES = ["WASTE.DAT", "MEVER.TXT", "DOSEXE.DAT", "UDOSEXE.DAT", "BIN.DAT", "UBIN.DAT"]
HELP_LINE = " 1), /forceit or /FORCEIT : Will ignore the block that halts flashing the same version;\n"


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
        cls.packages["damaged"] = os.path.join(cls.work, "damaged.exe")
        with_wrong_image_adler(cls.packages["test"], cls.packages["damaged"])
        # A system ID of exactly 19 characters, the most its slot holds.
        with open(cls.packages["test"], "rb") as f:
            data = with_record(f.read(), szBiosInfo=NEW_ID.replace("440", "440 Rev"))
        cls.packages["id19"] = os.path.join(cls.work, "id19.exe")
        with open(cls.packages["id19"], "wb") as f:
            f.write(data)
        # A flash utility that asks for more memory than DOS has.
        big = bytearray(mz_program(b"\xcd\x20"))
        big[0x0A:0x0E] = b"\xff\xff\xff\xff"   # e_minalloc, e_maxalloc
        cls.packages["hungry"] = os.path.join(cls.work, "hungry.exe")
        build_package(cls.packages["hungry"], program("FLASHTST.EXE"), cls.work,
                      dos_tools={"AFUDOS.exe": bytes(big), "MEInfo.exe": program_bytes("METOOL.EXE")})
        # A digit version whose last component has three digits.
        with open(cls.packages["test"], "rb") as f:
            data = with_record(f.read(), szBiosInfo=NEW_ID.replace("A04", "1.0.101"))
        cls.packages["digits"] = os.path.join(cls.work, "digits.exe")
        with open(cls.packages["digits"], "wb") as f:
            f.write(data)
        # Signed as a release pipeline signs it: the certificate table at the end.
        cls.packages["signed"] = os.path.join(cls.work, "signed.exe")
        TestCA(os.path.join(cls.work, "ca")).sign(cls.packages["test"], cls.packages["signed"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def flash(self, args="", package="test", identity=machine_identity(), env=(), keys=b"", load="",
              name="UPDATE.EXE", stdin="KEYS.TXT"):
        """Runs the package as `name` (after `load`, such as "LH "); exit
        code and console text."""
        self.dos.add(name, source=self.packages[package])
        self.dos.add("PLANT.EXE", source=program("PLANT.EXE"))
        self.dos.add("ID.BIN", identity)
        self.dos.add("KEYS.TXT", keys)
        rc = self.dos.run("PLANT ID.BIN 2123", *[f"set {e}" for e in env],
                          f"{load}{name}{args} <{stdin} >OUT.TXT")
        for helper in (name, "PLANT.EXE", "ID.BIN", "KEYS.TXT"):
            os.remove(self.dos.find(helper))
        return rc, self.dos.read("OUT.TXT")

    def flash_log(self):
        return self.dos.read("FLASHLOG.TXT") or ""

    def assertLeft(self, names):
        self.assertEqual(self.dos.names(), sorted(names + ["OUT.TXT"]))

    def test_full_run(self):
        """ME update yes: " /MEUF"; the question beeps at Enter, then "n".
        A signed package runs the same."""
        for package in ("test", "signed"):
            with self.subTest(package):
                rc, out = self.flash(package=package, env=["MEVER=6.0.0.1100"], keys=b"\rn")
                self.assertEqual(rc, 0, out)
                self.assertIn("The old ME version : 6.0.0.1100\nThe new ME version : 6.0.0.1200\n", out)
                self.assertIn("\nInvoke the exe file!\n", out)
                self.assertTrue(out.endswith("\nALL Files removed!\nReboot the computer, Yes or No ?n"), out[-80:])
                log = self.flash_log()
                self.assertIn("tail=[ A04.BIN  /P /B /ICLC /MEUF]\n", log)
                self.assertIn("image=A04.BIN present\n", log)
                self.assertLeft(["FLASHLOG.TXT"])   # option bit 0: everything removed
                for left in ("FLASHLOG.TXT", "OUT.TXT"):
                    os.remove(self.dos.find(left))

    def test_loaded_high(self):
        """PLANT leaves DOSBox's upper memory alone: LH finds its blocks."""
        rc, out = self.flash(env=["MEVER=6.0.0.1100"], keys=b"n", load="LH ")
        self.assertEqual(rc, 0, out)
        self.assertIn("tail=[ A04.BIN  /P /B /ICLC /MEUF]\n", self.flash_log())
        self.assertLeft(["FLASHLOG.TXT"])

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
            # The machine's ID is cut to the 19 characters of its slot, which
            # are the package's whole ID: not the same system.
            ("system ID longer than its slot", "", "id19", machine_identity(system="Orvel Tower 440 Rev B"), 1,
             ["\nThe current system ID:Orvel Tower 440 Rev\nThe new system ID:Orvel Tower 440 Rev",
              "\nThe system ID is different. and exit the flash!", "\nALL Files removed!"], []),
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

    def test_package_named_like_its_flash_utility(self):
        """Started as AFUDOS.EXE, the package would replace itself with the tool:
        refused before anything is written."""
        self.dos.add("AFUDOS.EXE", source=self.packages["test"])
        self.dos.add("PLANT.EXE", source=program("PLANT.EXE"))
        self.dos.add("ID.BIN", machine_identity())
        rc = self.dos.run("PLANT ID.BIN 2123", "AFUDOS.EXE >OUT.TXT")
        out = self.dos.read("OUT.TXT")
        self.assertEqual(rc, 1, out)
        self.assertIn("\nPlease wait for 15 seconds ......\nInvalid file name in the data file, extracting process aborted!"
                      "\nALL Files removed!", out)
        with open(self.packages["test"], "rb") as f:
            self.assertEqual(self.dos.read("AFUDOS.EXE", text=False), f.read())
        self.assertEqual(self.dos.names(), ["AFUDOS.EXE", "ID.BIN", "OUT.TXT", "PLANT.EXE"])

    def test_failed_flash(self):
        """The utility's own status 1 fails the run, and everything is removed."""
        rc, out = self.flash(env=["MEVER=6.0.0.1100", "FLASHRC=1"])
        self.assertEqual(rc, 1, out)
        self.assertIn("\nThe flash utility gave exit code 1.\nAFUDOS.exe A04.BIN  /P /B /ICLC /MEUF run fail.\n", out)
        self.assertIn("image=A04.BIN present\n", self.flash_log())
        self.assertLeft(["FLASHLOG.TXT"])

    def test_ctrl_c_before_the_flash_utility(self):
        """A Ctrl-C while the ME tool runs (it raises INT 23h as DOS does, with
        the handler it inherited) ends the run as a failure: all removed."""
        rc, out = self.flash(env=["MEVER=6.0.0.1100", "MEINT=23"])
        self.assertEqual(rc, 1, out)
        self.assertTrue(out.endswith("The new ME version : 6.0.0.1200\n"
                                     "\nInterrupted by Ctrl-C or Ctrl-Break.\nALL Files removed!"), out[-120:])
        self.assertEqual(self.flash_log(), "")
        self.assertLeft([])

    def test_critical_error_handler(self):
        """The program's INT 24h handler answers "fail" and keeps every other
        register; the flash utility gets DOS's own handlers."""
        rc, out = self.flash(env=["MEVER=6.0.0.1100", "MEINT=24"], keys=b"n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.dos.read("INT24.TXT"), "al=3 kept=1\n")
        self.assertIn("int23=dos\nint24=dos\n", self.flash_log())
        self.assertLeft(["FLASHLOG.TXT", "INT24.TXT"])

    def test_unattended(self):
        """Input from NUL never answers: the safe answer, told; /nopause still
        restarts without a question."""
        rc, out = self.flash(env=["MEVER=6.0.0.1100"], stdin="NUL")
        self.assertEqual(rc, 0, out)
        self.assertTrue(out.endswith("\nReboot the computer, Yes or No ?"
                                     "\nNo answer: not restarted."), out[-120:])
        self.assertLeft(["FLASHLOG.TXT"])
        os.remove(self.dos.find("FLASHLOG.TXT"))
        os.remove(self.dos.find("OUT.TXT"))
        rc, out = self.flash(" /nopause", env=["MEVER=6.0.0.1100"], stdin="NUL")
        self.assertEqual(rc, RESTART, out)

    def test_flash_utility_without_memory(self):
        """EXEC's own error is told apart from the utility's exit code."""
        rc, out = self.flash(package="hungry", env=["MEVER=6.0.0.1100"])
        self.assertEqual(rc, 1, out)
        self.assertIn("\nInvoke the exe file!\n\nThe flash utility has no memory to start."
                      "\nAFUDOS.exe A04.BIN  /P /B /ICLC /MEUF run fail.\n\nALL Files removed!", out)
        self.assertLeft([])

    def test_version_components_compared_whole(self):
        """1.0.101 is newer than 1.0.100 (slots of two characters took both
        for 1.0.10); the message shows the texts as they are."""
        rc, out = self.flash(package="digits", identity=machine_identity("1.0.100"), env=["MEVER=6.0.0.1100"],
                             keys=b"n")
        self.assertEqual(rc, 0, out)
        self.assertIn("\nThe old BIOS version:1.0.100\nThe new BIOS version:1.0.101", out)
        self.assertIn("\nInvoke the exe file!\n", out)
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
