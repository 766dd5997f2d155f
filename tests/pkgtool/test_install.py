#!/usr/bin/env python3
"""pkgtool as installed from its .deb: the package made by cpack from the
build tree's install rules, unpacked into a throwaway root (dpkg -x), finds
the front ends in ../share/flashpack and builds the same bytes as
build/bin/pkgtool; its man page shows every option that --help lists.

usage: test_install.py   (PKGTOOL, CPACK_CONFIG from the environment)
"""
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pkgtool import Fixture, read  # noqa: E402

PKGTOOL = os.environ.get("PKGTOOL", "")
CPACK_CONFIG = os.environ.get("CPACK_CONFIG", "")
SUBCOMMANDS = ("build", "inspect", "verify", "extract", "simulate", "diff")


def options(help_text):
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", help_text))


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = os.path.join(cls.tmp.name, "deb")
        subprocess.run(["cpack", "--config", CPACK_CONFIG, "-B", out], check=True, capture_output=True)
        debs = glob.glob(os.path.join(out, "flashpack_*_amd64.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp.name, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)
        cls.pkgtool = os.path.join(cls.root, "usr", "bin", "pkgtool")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_tool(self, tool, *args):
        env = {k: v for k, v in os.environ.items() if k != "FLASHPACK_DATA"}
        return subprocess.run([tool, *args], capture_output=True, text=True, env=env)

    def test_deb_holds_the_tool_front_ends_page_and_notices(self):
        version = self.run_tool(PKGTOOL, "--version").stdout.split()[-1]
        self.assertEqual(os.path.basename(self.deb), f"flashpack_{version}_amd64.deb")
        for rel in ("usr/bin/pkgtool", "usr/share/flashpack/flashpack-win32.exe",
                    "usr/share/flashpack/flashpack-win.exe", "usr/share/flashpack/FLASHDOS.EXE", "usr/share/man/man1/pkgtool.1.gz",
                    "usr/share/doc/flashpack/README.md"):
            self.assertTrue(os.path.isfile(os.path.join(self.root, rel)), rel)
        notices = os.listdir(os.path.join(self.root, "usr/share/doc/flashpack/licences"))
        self.assertEqual(sorted(notices), ["cli11", "nlohmann-json", "zlib"])
        info = subprocess.run(["dpkg-deb", "-f", self.deb, "Version", "Depends"], check=True,
                              capture_output=True, text=True).stdout
        self.assertIn(f"Version: {version}", info)
        self.assertNotIn("libinih", info)

    def test_installed_tool_finds_its_front_ends_and_builds_the_same_bytes(self):
        help_text = self.run_tool(self.pkgtool, "--help").stdout
        share = os.path.join(self.root, "usr", "share", "flashpack")
        self.assertIn(f"flashpack-win32.exe: {share}/flashpack-win32.exe (../share/flashpack)", help_text)
        self.assertIn(f"flashpack-win.exe: {share}/flashpack-win.exe (../share/flashpack)", help_text)
        self.assertIn(f"FLASHDOS.EXE: {share}/FLASHDOS.EXE (../share/flashpack)", help_text)
        with tempfile.TemporaryDirectory() as d:
            fx = Fixture(d)
            for arch in (None, "x64"):
                outs = []
                for i, tool in enumerate((PKGTOOL, self.pkgtool)):
                    # The same name (the version resource holds it), another folder.
                    os.makedirs(os.path.join(d, f"out{i}"), exist_ok=True)
                    out = os.path.join(d, f"out{i}", f"{arch}.exe")
                    # No --template and no --dos-stub: each finds its own.
                    argv = fx.args(out, **{"--template": None, "--dos-stub": None, "--arch": arch})
                    r = self.run_tool(tool, *argv)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    outs.append(read(out))
                self.assertEqual(outs[0], outs[1], arch)

    def test_data_folder_setting_comes_before_the_others(self):
        with tempfile.TemporaryDirectory() as d:
            env = dict(os.environ, FLASHPACK_DATA=d)
            open(os.path.join(d, "FLASHDOS.EXE"), "wb").close()
            r = subprocess.run([self.pkgtool, "--help"], capture_output=True, text=True, env=env)
            self.assertIn(f"FLASHDOS.EXE: {d}/FLASHDOS.EXE (FLASHPACK_DATA)", r.stdout)
            self.assertIn("flashpack-win.exe: " + os.path.join(self.root, "usr/share/flashpack"), r.stdout)

    def test_man_page_shows_every_command_and_option(self):
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/pkgtool.1.gz"), "rt") as f:
            page = f.read().replace("\\-", "-").replace("\\e", "\\")
        self.assertIn("--version", page)
        for sub in SUBCOMMANDS:
            self.assertIn(f"PKGTOOL {sub.upper()}", page)
            for opt in options(self.run_tool(PKGTOOL, sub, "--help").stdout):
                self.assertIn(opt, page, f"{sub} {opt}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
