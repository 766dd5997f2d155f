#!/usr/bin/env python3
"""Two builds of one source in two folders give the same front ends and
pkgtool.exe, byte for byte, each PE stamped with SOURCE_DATE_EPOCH (the
commit's time, as the Makefile sets it).

usage: test_rebuild.py SOURCE_ROOT
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peread  # noqa: E402

ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(HERE, "..", "..")
JOBS = os.environ.get("JOBS", "4")
# tree, toolchain file, targets: the programs a release ships
TREES = [
    ("win", "mingw-w64.cmake", ["flashpack-win", "pkgtool-win"]),
    ("win32", "mingw-w64-i686.cmake", ["flashpack-win32"]),
    ("dos", "dos16.cmake", ["FLASHDOS"]),
]
PROGRAMS = ["flashpack-win.exe", "flashpack-win32.exe", "pkgtool.exe", "FLASHDOS.EXE"]


def commit_time():
    r = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else "1700000000"


class Rebuild(unittest.TestCase):
    def build(self, folder, stamp):
        env = dict(os.environ, SOURCE_DATE_EPOCH=stamp)
        bin_dir = os.path.join(folder, "bin")
        for tree, toolchain, targets in TREES:
            source = "dos" if tree == "dos" else "win"
            out = os.path.join(folder, tree)
            for cmd in (["cmake", "-S", os.path.join(ROOT, source), "-B", out,
                         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", toolchain),
                         "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DFLASHPACK_BIN=" + bin_dir],
                        ["cmake", "--build", out, "-j" + JOBS, "--target", *targets]):
                r = subprocess.run(["timeout", "-k", "10", "900", *cmd], env=env, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-2000:])
        out = {}
        for name in PROGRAMS:
            with open(os.path.join(bin_dir, name), "rb") as f:
                out[name] = f.read()
        return out

    def test_two_folders_give_the_same_bytes(self):
        stamp = commit_time()
        tmp = tempfile.mkdtemp(prefix="rebuild-")
        try:
            one = self.build(os.path.join(tmp, "one"), stamp)
            two = self.build(os.path.join(tmp, "second-folder"), stamp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        for name in PROGRAMS:
            with self.subTest(name):
                self.assertEqual(one[name], two[name], name + " differs between the two builds")
                if name.endswith(".exe") and name != "FLASHDOS.EXE":
                    pe = one[name]
                    self.assertEqual(struct.unpack_from("<I", pe, peread.lfanew(pe) + 8)[0], int(stamp))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
