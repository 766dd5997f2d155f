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
        _, tools_stream = block_body(plain, 2000)
        _, image_stream = block_body(plain, 2002)
        # DOS would take the name as a pattern: "*.TXT" matches USER.TXT.
        wild = rename_entry(zlib.decompress(tools_stream, 10), "MEInfo.exe", "*.TXT")
        cls.packages = {
            "plain": plain,
            "batch": batch,
            "wildcard": with_marked_block(plain, 2000, stream(wild)),
            # Records made elsewhere may name the utility without its extension.
            "bare": with_record(plain, szAutoExecFileDOS="AFUDOS"),
            # The image block last, its length 0xFFFFFFF0.
            "huge": with_marked_block(plain, 2002, image_stream, length=0xFFFFFFF0, last=True),
        }
        # What each stage of a run of "plain" needs on the disk.
        tools_stream = clusters(len(tools_stream))
        merged = clusters(4 + 600 + len(cls.flasher) + len(cls.metool))
        tools_size = clusters(len(cls.flasher)) + clusters(len(cls.metool))
        image_stream = clusters(len(image_stream))
        image_merged = clusters(4 + 300 + len(cls.image))
        # The utility does not fit beside the merged payload, its stream does.
        assert tools_stream < clusters(len(cls.flasher) // 2)
        cls.flasher_misses = FILLER + merged + clusters(len(cls.flasher) // 2)
        # The image does not fit beside its merged payload, its stream does.
        assert image_stream < clusters(len(cls.image) // 2)
        cls.image_misses = FILLER + tools_size + image_merged + clusters(len(cls.image) // 2)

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
            # The free space is asked for before the filler and before the
            # files of each payload, and both figures are told (the free one
            # as DOS counts it, work files and directory included).
            ("filler does not fit", "plain", dict(setup=lambda d: d.fill_to(clusters(FILLER // 2))), 1,
             ["\nPlease wait for 15 seconds ......\nNot enough disk space: %d bytes needed, %d free."
              % (clusters(FILLER), clusters(FILLER // 2)) + REMOVED],
             ["Separate"], []),
            ("a payload file does not fit", "plain", dict(setup=lambda d: d.fill_to(self.flasher_misses)), 1,
             ["\nDecompress the exe file.\nNot enough disk space: %d bytes needed, "
              % (clusters(len(self.flasher)) + clusters(len(self.metool))), " free." + REMOVED],
             ["bin file", "Invoke"], []),
            ("the image does not fit", "plain", dict(setup=lambda d: d.fill_to(self.image_misses)), 1,
             ["\nDecompress the bin file.\nNot enough disk space: %d bytes needed, " % clusters(len(self.image)),
              " free." + REMOVED],
             ["Begin to check", "Invoke"], []),
            # Read-only, hidden and system files are the user's: refused
            # before any file of their payload is written, and told why.
            ("hidden file of a payload's name", "plain",
             dict(setup=lambda d: d.put("AFUDOS.EXE", b"the user's own tool", "h")), 1,
             ["\nDecompress the exe file.\nAFUDOS.exe is read-only, hidden or system: kept."
              "\nFail to create AFUDOS.exe." + REMOVED], ["bin file"], []),
            ("system file of a payload's name", "plain",
             dict(setup=lambda d: d.put("MEINFO.EXE", b"the user's own tool", "s")), 1,
             ["\nDecompress the exe file.\nMEInfo.exe is read-only, hidden or system: kept."
              "\nFail to create MEInfo.exe." + REMOVED], ["bin file"], []),
            ("read-only file of a payload's name", "plain",
             dict(setup=lambda d: d.put("MEINFO.EXE", b"the user's own tool", "r")), 1,
             ["\nDecompress the exe file.\nMEInfo.exe is read-only, hidden or system: kept."
              "\nFail to create MEInfo.exe." + REMOVED], ["bin file"], []),
            ("read-only image of the user's", "plain",
             dict(setup=lambda d: d.put("A04.BIN", b"the user's own image", "r")), 1,
             ["\nDecompress the bin file.\nA04.BIN is read-only, hidden or system: kept."
              "\nFail to create A04.BIN." + REMOVED], ["Begin to check"], []),
            ("wildcard name", "wildcard", {}, 1, ["\nDecompress the exe file." + INVALID_NAME], ["bin file"], []),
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
