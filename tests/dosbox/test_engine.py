"""The DOS build of the engine inflates package streams in DOSBox."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dosbox import DosboxCase, program  # noqa: E402
import pkgblocks  # noqa: E402


class EngineInDos(DosboxCase):
    def test_streams(self):
        rnd = random.Random(7)
        # A few hundred KB that compress, with noise so matches reach back far.
        data = bytes(rnd.getrandbits(8) if i % 5 == 0 else (i * 13) % 97 for i in range(400000))
        good = pkgblocks.stream(data)
        damaged = bytearray(good)
        damaged[len(damaged) // 2] ^= 0xFF
        cases = [
            # file, stream, result line, expected output
            ("GOOD", good, "unzip=0", data),
            ("DAMAGED", bytes(damaged), "unzip=-3", None),
            ("CUT", good[: len(good) // 3], "unzip=-5", None),
            ("WIDE", pkgblocks.stream(data[:50000], wbits=15), "unzip=-3", None),
            ("TAIL", good + b"trailing bytes", "unzip=0", data),
            ("EXACT", pkgblocks.stream(data[: 4096 * 20]), "unzip=0", data[: 4096 * 20]),
        ]
        self.dos.add("ENGTEST.EXE", source=program("ENGTEST.EXE"))
        lines = []
        for name, stream, _, _ in cases:
            self.dos.add(name + ".Z", stream)
            lines.append(f"ENGTEST {name}.Z {name}.OUT >{name}.TXT")
        self.dos.run(*lines)
        for name, _, result, expected in cases:
            with self.subTest(stream=name):
                self.assertEqual(self.dos.read(name + ".TXT").strip(), result)
                if expected is not None:
                    self.assertEqual(self.dos.read(name + ".OUT", text=False), expected)


if __name__ == "__main__":
    unittest.main()
