#!/usr/bin/env python3
"""The table of damaged packages (tests/support/damaged.py) through pkgtool
verify and the DOS program's host build.

A sound package is built with the real front ends (flashpack-win.exe as
the template, FLASHDOS.EXE as the DOS program); each row damages it, then
`pkgtool verify` must refuse it with the row's fault (and inspect --json
still report), and flashdos-host, run with the package as its own file in
a scratch folder, must end with the row's exit code and text, leave
exactly the row's files and write nothing outside that folder.

usage: test_damaged.py   (FLASHPACK_BIN from the environment)
"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import damaged  # noqa: E402

BIN = os.path.abspath(os.environ.get("FLASHPACK_BIN", os.path.join(HERE, "..", "..", "build", "bin")))


class Damaged(damaged.WithBase, unittest.TestCase):
    BIN = BIN

    def test_base_is_sound_and_unpacks(self):
        path = self.write("sound.exe", self.base)
        r = subprocess.run([os.path.join(BIN, "pkgtool"), "verify", path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.check_dos(self.base, damaged.UNPACKED)

    def test_every_row(self):
        for name, damage, fault, dos, _dosbox, _wine in damaged.ROWS:
            with self.subTest(name):
                data = damage(self.base)
                path = self.write("row.exe", data)
                r = subprocess.run(["timeout", "-k", "5", "120", os.path.join(BIN, "pkgtool"), "verify", path],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(fault, r.stdout)
                r = subprocess.run(["timeout", "-k", "5", "120", os.path.join(BIN, "pkgtool"), "inspect", "--json",
                                    path], capture_output=True, text=True)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertFalse(json.loads(r.stdout)["sound"])
                self.check_dos(data, dos, self.base)

    def check_dos(self, data, want, base=None):
        code, text, files = want
        r = damaged.run_dos_host(BIN, self.tmp, data)
        self.assertEqual(r["code"], code, r["text"])
        self.assertIn("\n" + text, r["text"])
        self.assertEqual(r["left"], damaged.left_names(base or data, files), r["text"])
        self.assertEqual(r["prog"], ["UPDATE.EXE"])
        self.assertEqual(r["world"], ["prog", "work"])
        self.assertTrue(r["untouched"], "the program file is never written")

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
