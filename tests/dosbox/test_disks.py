"""The DOS program on a real FAT disk, as a technician meets one: nearly
full, holding the user's files (hidden and system ones among them), and
packages with odd names, switches and lengths.

Each case runs the test build FLASHTST.EXE as the stub of a package with
D:, a FAT16 image mounted in DOSBox, as the current drive, and checks the
console text, the exit code and every file left on the disk: the user's
files untouched, nothing of the run left.  The package, the machine's
identity, the keys and the console text stay on C:: DOSBox's FAT driver
reads a file it has just opened from the start of the sector after a seek
into the sector's middle, which the program does when it opens its own file
again after an unpacked package (DOS does not).
"""
import os
import shutil
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dosbox import DosboxCase, Disk, build_package, machine_identity, program, program_bytes  # noqa: E402
from pkgblocks import block_body, rename_entry, stream, with_marked_block, with_record  # noqa: E402

CLUSTER = Disk.CLUSTER
FILLER = 150 * 51200
REMOVED = "\nALL Files removed!"
INVALID_NAME = "\nInvalid file name in the data file, extracting process aborted!" + REMOVED


def clusters(n):
    return -(-n // CLUSTER) * CLUSTER


class Disks(DosboxCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="disks-")
        stub = program("FLASHTST.EXE")
        # The flash utility padded with zeros (DOS loads only what its header
        # says): a file much larger than its share of the compressed stream,
        # so that a disk can hold the stream and not the file.
        cls.flasher = program_bytes("FLASHSTB.EXE") + bytes(160000)
        cls.metool = program_bytes("METOOL.EXE")
        cls.image = bytes(300000 - 4096) + os.urandom(4096)
        tools = {"AFUDOS.exe": cls.flasher, "MEInfo.exe": cls.metool}
        plain = build_package(os.path.join(cls.work, "plain.exe"), stub, cls.work, dos_tools=tools,
                              image=cls.image)
        batch = build_package(os.path.join(cls.work, "batch.exe"), stub, cls.work, image=cls.image,
                              dos_flasher="AFUDOS.BAT",
                              dos_tools={"AFUDOS.BAT": b"@echo off\r\nFLASHSTB.EXE %1 %2 %3 %4 %5 %6 %7\r\n",
                                         "FLASHSTB.EXE": program_bytes("FLASHSTB.EXE"),
                                         "MEInfo.exe": cls.metool})
        tools_at, tools_stream = block_body(plain, 2000)
        image_at, image_stream = block_body(plain, 2002)
        # DOS would take the name as a pattern: "*.TXT" matches USER.TXT.
        wild = rename_entry(zlib.decompress(tools_stream, 10), "MEInfo.exe", "*.TXT")
        # DOS opens "MEINFO.EXE1" as the DOS tool MEINFO.EXE.
        twin = rename_entry(zlib.decompress(image_stream, 10), "A04.BIN", "MEINFO.EXE1")
        cls.packages = {
            "plain": plain,
            "batch": batch,
            "wildcard": with_marked_block(plain, 2000, stream(wild)),
            "twin": with_marked_block(plain, 2002, stream(twin)),
            # Records made elsewhere may name the utility without its extension.
            "bare": with_record(plain, szAutoExecFileDOS="AFUDOS"),
            # The image block last, its length 0xFFFFFFF0.
            "huge": with_marked_block(plain, 2002, image_stream, length=0xFFFFFFF0, last=True),
        }
        # What a run of "plain" needs at its peak, in whole clusters: the
        # filler, then for each block in file order its stream and merged
        # payload, then that payload and its files; the files stay.
        blocks = sorted([(tools_at, len(tools_stream), [len(cls.flasher), len(cls.metool)]),
                         (image_at, len(image_stream), [len(cls.image)])])
        held = peak = clusters(FILLER)
        for _, stream_len, sizes in blocks:
            files = sum(clusters(n) for n in sizes)
            merged = clusters(4 + 300 * len(sizes) + sum(sizes))
            peak = max(peak, held + merged + max(clusters(stream_len), files))
            held += files
        cls.whole_run = peak
        # At the peak only the filler ends on a cluster's end (see below).
        assert FILLER % CLUSTER == 0
        assert all(n % CLUSTER for n in (len(cls.flasher), len(cls.metool), len(cls.image), 4 + 300 + len(cls.image)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_on_disk(self, package, args="", keys=b"n", setup=None, env=()):
        """The package run with a fresh disk holding the user's USER.TXT as
        the current drive; exit code, console text, the files before."""
        disk = Disk(tempfile.mkdtemp(dir=self.work))
        disk.put("USER.TXT", b"the user's text")
        self.dos.add("UPDATE.EXE", self.packages[package])
        if setup:
            setup(disk)
        before = disk.files()
        self.dos.add("PLANT.EXE", source=program("PLANT.EXE"))
        self.dos.add("ID.BIN", machine_identity())
        self.dos.add("KEYS.TXT", keys)
        rc = self.dos.run("C:\\PLANT C:\\ID.BIN 2123", "set MEVER=6.0.0.1100", *[f"set {e}" for e in env],
                          f"C:\\UPDATE.EXE{args} <C:\\KEYS.TXT >C:\\OUT.TXT", disk=disk)
        out = self.dos.read("OUT.TXT")
        for helper in ("UPDATE.EXE", "PLANT.EXE", "ID.BIN", "KEYS.TXT", "OUT.TXT"):
            os.remove(self.dos.find(helper))
        return rc, out, before, disk

    def test_cases(self):
        flash_log = "FLASHLOG.TXT"
        cases = [
            # name, package, how it is run, exit code, texts in this order,
            # texts not seen, files the run leaves beside the user's
            # The free space is asked for once, before anything is written,
            # against the whole run; both figures are told (the free one as
            # DOS counts it).
            ("filler does not fit", "plain", dict(setup=lambda d: d.fill_to(clusters(FILLER // 2))), 1,
             ["\nPlease wait for 15 seconds ......\nNot enough disk space: %d bytes needed, %d free."
              % (self.whole_run, clusters(FILLER // 2)) + REMOVED],
             ["Separate"], []),
            ("the whole run misses a cluster", "plain", dict(setup=lambda d: d.fill_to(self.whole_run - CLUSTER)), 1,
             ["\nPlease wait for 15 seconds ......\nNot enough disk space: %d bytes needed, %d free."
              % (self.whole_run, self.whole_run - CLUSTER) + REMOVED],
             ["Separate"], []),
            # DOSBox's FAT driver chains one cluster more to a file that ends
            # on a cluster's end (DOS does not): the filler, 1,875 clusters
            # of 4 KB, takes 1,876 there.  The program counts as DOS does.
            ("the whole run just fits", "plain", dict(setup=lambda d: d.fill_to(self.whole_run + CLUSTER)), 0,
             ["\nInvoke the exe file!\n" + REMOVED], ["Not enough", "Disk full", "run fail"], [flash_log]),
            # Read-only, hidden and system files are the user's: refused
            # before anything is written, and told why.
            ("hidden file of a payload's name", "plain",
             dict(setup=lambda d: d.put("AFUDOS.EXE", b"the user's own tool", "h")), 1,
             ["\nPlease wait for 15 seconds ......\nAFUDOS.exe is read-only, hidden or system: kept." + REMOVED],
             ["Separate", "Fail to create"], []),
            ("system file of a payload's name", "plain",
             dict(setup=lambda d: d.put("MEINFO.EXE", b"the user's own tool", "s")), 1,
             ["\nPlease wait for 15 seconds ......\nMEInfo.exe is read-only, hidden or system: kept." + REMOVED],
             ["Separate", "Fail to create"], []),
            ("read-only file of a payload's name", "plain",
             dict(setup=lambda d: d.put("MEINFO.EXE", b"the user's own tool", "r")), 1,
             ["\nPlease wait for 15 seconds ......\nMEInfo.exe is read-only, hidden or system: kept." + REMOVED],
             ["Separate", "Fail to create"], []),
            ("read-only image of the user's", "plain",
             dict(setup=lambda d: d.put("A04.BIN", b"the user's own image", "r")), 1,
             ["\nPlease wait for 15 seconds ......\nA04.BIN is read-only, hidden or system: kept." + REMOVED],
             ["Separate", "Fail to create"], []),
            # An image entry that DOS opens as a DOS tool of the other block.
            ("image entry named like a DOS tool", "twin", {}, 1,
             ["\nPlease wait for 15 seconds ......\nDuplicate file name in the data file, extracting process aborted!"
              + REMOVED], ["Separate"], []),
            ("wildcard name", "wildcard", {}, 1, ["\nPlease wait for 15 seconds ......" + INVALID_NAME], ["Separate"], []),
            # Every argument a command tail holds is looked at.
            ("32 arguments", "plain", dict(args=" /K" * 31 + " /bogus"), 1,
             ["\nThe parameter /bogus invalid!\n"], ["Separate"], []),
            ("flash utility named without its extension", "bare", {}, 0,
             ["\nInvoke the exe file!\n" + REMOVED], ["run fail"], [flash_log]),
            # The batch file's own status cannot reach the program: the
            # interpreter's is all there is (DOSBox's is always 0).
            ("batch file as the flash utility", "batch", dict(env=["FLASHRC=1"]), 0,
             ["\nInvoke the exe file!\n\nA batch file gives no exit status: only the interpreter's failure counts.\n",
              REMOVED], ["run fail"], [flash_log]),
            # Only what the file holds is copied, not 4 GB of zeros.
            ("image length of 0xFFFFFFF0", "huge", {}, 0,
             ["\nBegin to check BIOS bin file.\nThe old BIOS version:A03", "\nInvoke the exe file!\n"],
             ["run fail"], [flash_log]),
        ]
        for name, package, how, code, texts, unseen, left in cases:
            with self.subTest(case=name):
                rc, out, before, disk = self.run_on_disk(package, **how)
                self.assertEqual(rc, code, out)
                at = 0
                for text in texts:
                    found = out.find(text, at)
                    self.assertNotEqual(found, -1, f"{text!r} missing or out of order in:\n{out}")
                    at = found + len(text)
                for text in unseen:
                    self.assertNotIn(text, out)
                after = disk.files()
                self.assertEqual(sorted(after), sorted(list(before) + left), out)
                for f in before:
                    self.assertEqual(after[f], before[f], f)
                if flash_log in left:
                    log = disk.read(flash_log).decode("latin-1")
                    self.assertIn("image=A04.BIN present", log)
                    if package != "batch":
                        # The interpreter's way: the first two names in the FCBs.
                        self.assertIn("tail=[ A04.BIN  /P /B /ICLC /MEUF]\r\nfcb=[0A04     BIN][0           ]", log)


if __name__ == "__main__":
    unittest.main()
