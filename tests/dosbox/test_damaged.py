"""The rows of the damaged-package table (tests/support/damaged.py) marked
for DOSBox: the real FLASHDOS.EXE as the package's DOS program, run in
DOSBox.  Each ends with its exit code and text, leaves exactly its files
and nothing else in the folder, and never writes the program file.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import damaged  # noqa: E402
from dosbox import BIN, DosboxCase  # noqa: E402


class DamagedInDosbox(damaged.WithBase, DosboxCase):
    BIN = BIN

    def test_rows(self):
        rows = [r for r in damaged.ROWS if r[4]]
        self.assertGreaterEqual(len(rows), 5)
        for name, damage, _fault, (code, text, files), _dosbox, _wine in rows:
            with self.subTest(name):
                data = damage(self.base)
                self.dos.add("UPDATE.EXE", data)
                rc = self.dos.run("UPDATE.EXE >OUT.TXT", timeout=90)
                out = self.dos.read("OUT.TXT")
                self.assertEqual(rc, code, out)
                self.assertIn("\n" + text, out)
                left = {n.upper() for n in damaged.left_names(self.base, files)}
                self.assertEqual(set(self.dos.names()), left | {"OUT.TXT", "UPDATE.EXE"}, out)
                self.assertEqual(self.dos.read("UPDATE.EXE", text=False), data)
                for n in self.dos.names():
                    os.remove(self.dos.find(n))


if __name__ == "__main__":
    unittest.main()
