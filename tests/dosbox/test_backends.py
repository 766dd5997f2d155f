"""The DOS program on two DOSes: DOSBox and DOSBox-X (scripts/dosboxx-run.sh,
WebAssembly under Node.js), each case run on both and the two results
compared, then held to the sound result; and the cases only DOSBox-X can
show, with keys pressed while the program runs.

Each shared case runs the test build FLASHTST.EXE as a package's stub from
C:, with a FAT disk (tests/support/dosbox.py's Disk) as the current drive
D:, where the console text goes too: DOSBox-X loses the end of a file still
open on a mounted host folder when the machine restarts, a FAT image keeps
it.  A result is the exit code, the console text, the disk's files (bytes
and attributes) and the names left on C:.

Differences of the two DOSes, taken out before comparing:
- The flash utility's log gives the free memory it saw and the tick count:
  DOSBox-X leaves a child about 48 KB less conventional memory, and its
  clock is its own.  Those lines are left out.
- Find-first with attribute 0 (only plain files asked for) returns hidden
  and system files in DOSBox-X, not in DOSBox: the program asks with
  attribute 27h and judges the attributes itself, so a user's hidden or
  system file of a payload's name is refused on both (cases below).
- Each sets its own PATH.  DOS's function 29h (a name parsed into an FCB)
  given a first name longer than eight characters: DOSBox stops after the
  eighth, so the next parse takes the rest as the second name; DOSBox-X
  skips the rest, and the second FCB stays blank.  Only a child's FCBs show
  it (the flash utility is given an 8.3 image name first).
- Neither honours the read-only bit on such a search, and neither raises a
  critical error (INT 24h): test_flashdos covers those through stand-ins.
- DOSBox-X sees a typed Ctrl-C only at console input and output: with the
  program's input and output redirected to files it never turns one into
  INT 23h, while Ctrl-Break (INT 1Bh) reaches INT 23h either way.  DOSBox
  cannot press keys while a program runs at all.
"""
import hashlib
import os
import random
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dosbox import RESTART, Disk, Folder, build_package, machine_identity, program  # noqa: E402
import pkgblocks  # noqa: E402
from pkgblocks import with_wrong_image_adler  # noqa: E402

BACKENDS = ("dosbox", "dosbox-x")
FILLER = 150 * 51200
REMOVED = "\nALL Files removed!"
INTERRUPTED = "\nInterrupted by Ctrl-C or Ctrl-Break." + REMOVED
HELPERS = ["ID.BIN", "KEYS.TXT", "PLANT.EXE", "UPDATE.EXE"]
# The flash utility's log lines that differ between the two (see above).
VARYING = ("free=", "ticks=")


def clusters(n):
    return -(-n // Disk.CLUSTER) * Disk.CLUSTER


class Backends(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="backends-")
        cls.packages = {"test": os.path.join(cls.work, "test.exe")}
        build_package(cls.packages["test"], program("FLASHTST.EXE"), cls.work)
        # The image stream ends in a wrong Adler-32 sum.
        cls.packages["damaged"] = os.path.join(cls.work, "damaged.exe")
        with_wrong_image_adler(cls.packages["test"], cls.packages["damaged"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def folder(self, backend, package="test", identity=machine_identity(), keys=b""):
        dos = Folder(backend)
        self.addCleanup(dos.cleanup)
        dos.add("UPDATE.EXE", source=self.packages[package])
        dos.add("PLANT.EXE", source=program("PLANT.EXE"))
        dos.add("ID.BIN", identity)
        dos.add("KEYS.TXT", keys)
        return dos

    def observe(self, backend, package="test", identity=machine_identity(), args="", env=("MEVER=6.0.0.1100",),
                keys=b"n", stdin="C:\\KEYS.TXT", setup=None):
        """One run on `backend`: exit code, console text, the files the run
        left on the disk beside the user's, the user's files as they were
        (True) or not, the names on C:."""
        dos = self.folder(backend, package, identity, keys)
        disk = Disk(tempfile.mkdtemp(dir=self.work))
        disk.put("USER.TXT", b"the user's text")
        if setup:
            setup(disk)
        before = disk.files()
        rc = dos.run("C:\\PLANT C:\\ID.BIN 2123", *[f"set {e}" for e in env],
                     f"C:\\UPDATE.EXE{args} <{stdin} >D:\\OUT.TXT", disk=disk)
        after = disk.files()
        out = disk.read("OUT.TXT").decode("latin-1").replace("\r\n", "\n")
        left = {}
        for name in sorted(set(after) - set(before) - {"OUT.TXT"}):
            text = disk.read(name).decode("latin-1")
            if name == "FLASHLOG.TXT":
                text = "".join(line for line in text.splitlines(True) if not line.startswith(VARYING))
            left[name] = (hashlib.sha1(text.encode("latin-1")).hexdigest(), after[name][1])
        kept = all(after.get(n) == before[n] for n in before)
        return {"rc": rc, "out": out, "left": left, "user files kept": kept, "C:": dos.names()}

    def test_same_on_both(self):
        flash_log = "FLASHLOG.TXT"
        cases = [
            # name, how it is run, exit code, texts in this order, texts not
            # seen, files left on the disk beside the user's
            ("full run", dict(keys=b"\rn"), 0,
             ["The old ME version : 6.0.0.1100\nThe new ME version : 6.0.0.1200\n", "\nInvoke the exe file!\n",
              REMOVED + "\nReboot the computer, Yes or No ?n"], ["run fail"], [flash_log]),
            ("same version", dict(identity=machine_identity("A04")), 0,
             ["The old BIOS version:A04", REMOVED], ["Invoke"], []),
            ("other system", dict(identity=machine_identity(system="Orvel Tower 450")), 1,
             ["\nThe current system ID:Orvel Tower 450", REMOVED], ["Invoke"], []),
            ("invalid switch", dict(args=" /forceit /bogus"), 1, ["\nThe parameter /bogus invalid!\n"],
             ["Separate"], []),
            ("damaged package", dict(package="damaged"), 1, ["\nError! unbin = -3\n", REMOVED], ["Invoke"], []),
            ("flash utility fails", dict(env=["MEVER=6.0.0.1100", "FLASHRC=1"]), 1,
             ["\nThe flash utility gave exit code 1.\nAFUDOS.exe A04.BIN  /P /B /ICLC /MEUF run fail.\n", REMOVED],
             [], [flash_log]),
            # The ME tool raises INT 23h with the handler it inherited.
            ("Ctrl-C raised by the ME tool", dict(env=["MEVER=6.0.0.1100", "MEINT=23"]), 1,
             ["The new ME version : 6.0.0.1200\n" + INTERRUPTED], ["Invoke"], []),
            ("input from NUL", dict(stdin="NUL"), 0,
             ["\nInvoke the exe file!\n", "\nReboot the computer, Yes or No ?\nNo answer: not restarted."], [],
             [flash_log]),
            ("restart", dict(keys=b"xy"), RESTART, [REMOVED + "\nReboot the computer, Yes or No ?y"], [],
             [flash_log]),
            # The console text on the disk holds one cluster by then.
            ("filler does not fit", dict(setup=lambda d: d.fill_to(clusters(FILLER // 2) + Disk.CLUSTER)), 1,
             ["\nNot enough disk space: ", " bytes needed, %d free." % clusters(FILLER // 2) + REMOVED],
             ["Separate"], []),
            # Found by the program's search on both DOSes (attribute 27h), so
            # refused on both, before anything is written.
            ("hidden file of a payload's name", dict(setup=lambda d: d.put("AFUDOS.EXE", b"the user's tool", "h")),
             1, ["\nAFUDOS.exe is read-only, hidden or system: kept." + REMOVED],
             ["bin file", "Fail to create"], []),
            ("system file of a payload's name", dict(setup=lambda d: d.put("MEINFO.EXE", b"the user's tool", "s")),
             1, ["\nMEInfo.exe is read-only, hidden or system: kept." + REMOVED],
             ["bin file", "Fail to create"], []),
        ]
        for name, how, code, texts, unseen, left in cases:
            with self.subTest(case=name):
                dosbox, dosboxx = (self.observe(b, **how) for b in BACKENDS)
                self.assertEqual(dosboxx, dosbox)
                self.assertEqual(dosbox["rc"], code, dosbox["out"])
                at = 0
                for text in texts:
                    found = dosbox["out"].find(text, at)
                    self.assertNotEqual(found, -1, f"{text!r} missing or out of order in:\n{dosbox['out']}")
                    at = found + len(text)
                for text in unseen:
                    self.assertNotIn(text, dosbox["out"])
                self.assertEqual(sorted(dosbox["left"]), sorted(left))
                self.assertTrue(dosbox["user files kept"])
                self.assertEqual(dosbox["C:"], HELPERS)

    def test_runtime_and_engine(self):
        """The runtime's groups (tests/dosbox/test_runtime.py) and the engine's
        streams (test_engine.py) leave the same files on both DOSes, but for
        the differences listed above."""
        rnd = random.Random(7)
        data = bytes(rnd.getrandbits(8) if i % 5 == 0 else (i * 13) % 97 for i in range(400000))
        good = pkgblocks.stream(data)
        inputs = {"GOOD.Z": good, "CUT.Z": good[: len(good) // 3], "KEYS.TXT": b"yN\r\x00\x48z"}
        groups = ["printf", "string", "heap", "files", "block", "exec", "keys", "args", "time"]
        lines = ["RTTEST printf >printf.OUT", "RTTEST string >string.OUT", "RTTEST heap >heap.OUT",
                 "RTTEST files >files.OUT", "RTTEST block >block.OUT", "set FLASHRC=42", "RTTEST exec >exec.OUT",
                 "RTTEST keys <KEYS.TXT >keys.OUT", 'RTTEST args one "two three"   /X >args.OUT',
                 "RTTEST time >time.OUT"]
        lines += ["ENGTEST GOOD.Z GOOD.OUT >GOOD.TXT", "ENGTEST CUT.Z CUT.OUT >CUT.TXT"]
        left = {}
        for backend in BACKENDS:
            dos = Folder(backend)
            self.addCleanup(dos.cleanup)
            for name in ("RTTEST.EXE", "FLASHSTB.EXE", "ENGTEST.EXE"):
                dos.add(name, source=program(name))
            for name, data_ in inputs.items():
                dos.add(name, data_)
            os.mkdir(os.path.join(dos.path, "SUBD"))   # a folder is no file
            dos.run(*lines)
            files = {n: dos.read(n) for n in dos.names() if os.path.isfile(dos.find(n))}
            for g in groups:
                with self.subTest(backend=backend, group=g):
                    self.assertNotIn("FAIL", files[g[:8].upper() + ".OUT"])
                    self.assertIn("done " + g, files[g[:8].upper() + ".OUT"])
            self.assertEqual(files["GOOD.TXT"].strip(), "unzip=0")
            self.assertEqual(files["CUT.TXT"].strip(), "unzip=-5")
            self.assertEqual(dos.read("GOOD.OUT", text=False), data)
            # The differences listed above.
            files["ARGS.OUT"] = re.sub(r"PATH=\[.*\]\n", "", files["ARGS.OUT"])
            files["FLASHLOG.TXT"] = "".join(line for line in files["FLASHLOG.TXT"].splitlines(True)
                                            if not line.startswith(VARYING))
            files["PARENT.TXT"] = re.sub(r"free=\d+", "", files["PARENT.TXT"])
            # The two 123-character tails, one run through the interpreter,
            # one spawned: a first name of 114 letters.
            over_long = re.compile(r"fcb=\[0(K{8}|T{8})   \]\[0" + (r"\1" if backend == "dosbox" else " {8}") + r"   \]")
            self.assertEqual(len(over_long.findall(files["FLASHLOG.TXT"])), 2, files["FLASHLOG.TXT"])
            files["FLASHLOG.TXT"] = over_long.sub("fcb=(an over-long name)", files["FLASHLOG.TXT"])
            left[backend] = files
        self.assertEqual(sorted(left["dosbox-x"]), sorted(left["dosbox"]))
        for name in left["dosbox"]:
            with self.subTest(file=name):
                self.assertEqual(left["dosbox-x"][name], left["dosbox"][name])

    def test_find_first_with_attribute_0(self):
        """The difference the program's search (attribute 27h) steps around:
        asked for plain files only, DOSBox-X also returns hidden and system
        ones, DOSBox does not; both return them asked with 27h."""
        found = {}
        for backend in BACKENDS:
            dos = Folder(backend)
            self.addCleanup(dos.cleanup)
            dos.add("RTTEST.EXE", source=program("RTTEST.EXE"))
            disk = Disk(tempfile.mkdtemp(dir=self.work))
            disk.put("HIDDEN.EXE", b"h", "h")
            disk.put("SYSTEM.EXE", b"s", "s")
            dos.run("C:\\RTTEST find HIDDEN.EXE >C:\\HIDDEN.OUT", "C:\\RTTEST find SYSTEM.EXE >C:\\SYSTEM.OUT",
                    disk=disk)
            found[backend] = (dos.read("HIDDEN.OUT"), dos.read("SYSTEM.OUT"))
        self.assertEqual(found["dosbox"], ("attr00=none\nattr27=22\ndone find\n", "attr00=none\nattr27=24\ndone find\n"))
        self.assertEqual(found["dosbox-x"], ("attr00=22\nattr27=22\ndone find\n", "attr00=24\nattr27=24\ndone find\n"))

    def test_keys_pressed_while_unpacking(self):
        """DOSBox-X only: Ctrl-Break or Ctrl-C pressed once the filler is
        being written.  The run stops before the flash utility, removes every
        file it made and ends with exit code 1.  Ctrl-C is typed with the
        console as the program's input and output (see above); the text is
        then the console's."""
        for key, redirected in (("Break", True), ("C", False)):
            with self.subTest(key=key):
                dos = self.folder("dosbox-x")
                console = os.path.join(self.work, "console.txt")
                line = "UPDATE.EXE <KEYS.TXT >OUT.TXT" if redirected else "UPDATE.EXE"
                # No key waits for the question: a missed key would hang there
                # until the bound.
                rc = dos.run("PLANT ID.BIN 2123", "set MEVER=6.0.0.1100", line, timeout=30,
                             press=(key, "WASTE.DAT"), console=console)
                with open(console, encoding="latin-1") as f:
                    shown = f.read().replace("\r\n", "\n")
                out = dos.read("OUT.TXT") if redirected else shown
                self.assertEqual(rc, 1, out)
                self.assertIn("\nPlease wait for 15 seconds ......", out)
                self.assertIn(INTERRUPTED, out)
                self.assertNotIn("Invoke the exe file!", out)
                self.assertEqual(dos.names(), sorted(HELPERS + (["OUT.TXT"] if redirected else [])))


if __name__ == "__main__":
    unittest.main()
