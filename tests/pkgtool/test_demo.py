#!/usr/bin/env python3
"""make demo's script runs to its end and leaves every output it names:
the package sound, the DOS run's transcript and the flash utility's command
tail, the Windows run's FlashBIOS.log, command line and screenshot."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").replace("\r\n", "\n")


class Demo(unittest.TestCase):
    def test_demo_shows_both_worlds(self):
        out = tempfile.mkdtemp(prefix="demo-")
        self.addCleanup(shutil.rmtree, out, True)
        r = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo.py"), "--out", out],
                           capture_output=True, text=True, timeout=280)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr)
        self.assertNotIn("(MISSING)", r.stdout)
        self.assertRegex(read(os.path.join(out, "verify.txt")), "^" + re.escape(os.path.join(out, "update.exe")) +
                         r": sound, unsigned\nfront ends: flashpack [0-9.]+, x86\n$")
        self.assertEqual(os.path.getsize(os.path.join(out, "input", "BIOS.ROM")), 2 * 1024 * 1024)
        inspect = read(os.path.join(out, "inspect.txt"))
        self.assertIn("0x00000007 remove-folder show-dialog MEUF", inspect)
        self.assertIn('"$QK$B2$A03$122109$D1$Orvel Tower 440$0000"', inspect)
        self.assertIn('"6.0.0.1126"', inspect)

        dos = os.path.join(out, "dos")
        self.assertIn("\nInvoke the exe file!\n", read(os.path.join(dos, "CONSOLE.TXT")))
        self.assertIn("tail=[ BIOS.ROM  /P /B /ICLC /MEUF]\n", read(os.path.join(dos, "FLASHLOG.TXT")))
        self.assertEqual(read(os.path.join(dos, "EXITCODE.TXT")).strip(), "0")
        # Option bit 0: the DOS program removed everything it unpacked.
        self.assertEqual(sorted(os.listdir(dos)), ["CONSOLE.TXT", "EXITCODE.TXT", "FLASHLOG.TXT"])

        win = os.path.join(out, "windows")
        self.assertIn("FlashResult=0", read(os.path.join(win, "FlashBIOS.log")))
        cmd = [l for l in read(os.path.join(win, "flasher.log")).splitlines() if l.startswith("cmd=")]
        self.assertEqual(len(cmd), 1)
        self.assertTrue(cmd[0].endswith("\\BIOS.ROM /id:$QK$B2$A03$122109$D1$Orvel Tower 440$0000 "
                                        "/curme:6.0.0.1100 /newme:6.0.0.1126 /option:00000007"), cmd[0])
        with open(os.path.join(win, "dialog.png"), "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", head[16:24])
        self.assertTrue(300 <= width < 1024 and 150 <= height < 768, (width, height))
        self.assertFalse(os.path.exists(os.path.join(out, "prefix")))


if __name__ == "__main__":
    unittest.main()
