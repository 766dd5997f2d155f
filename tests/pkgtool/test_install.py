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
                    "usr/share/doc/flashpack/README.md", "usr/share/flashpack/schema/common.schema.json",
                    *("usr/share/flashpack/schema/%s.schema.json" % c for c in SUBCOMMANDS)):
            self.assertTrue(os.path.isfile(os.path.join(self.root, rel)), rel)
        notices = os.listdir(os.path.join(self.root, "usr/share/doc/flashpack/licences"))
        self.assertEqual(sorted(notices), ["cli11", "gcc-mingw-w64", "mingw-w64", "nlohmann-json", "zlib",
                                           "zlib-mingw-w64"])
        info = subprocess.run(["dpkg-deb", "-f", self.deb, "Version", "Depends"], check=True,
                              capture_output=True, text=True).stdout
        self.assertIn(f"Version: {version}", info)
        self.assertNotIn("libinih", info)

    def test_lintian_finds_nothing_to_fix(self):
        r = subprocess.run(["timeout", "-k", "5", "240", "lintian", "--tag-display-limit", "0", self.deb],
                           capture_output=True, text=True)
        tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_stripped_with_copyright_changelog_and_maintainer(self):
        sections = subprocess.run(["readelf", "-S", "-W", self.pkgtool], capture_output=True, text=True).stdout
        self.assertNotIn(".debug_info", sections)
        self.assertNotIn(".symtab", sections)
        doc = os.path.join(self.root, "usr/share/doc/flashpack")
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        for part in ("FLASHDOS.EXE", "flashpack-win32.exe", "/usr/bin/pkgtool", "License: zlib", "CLI11",
                     "JSON for Modern C++", "mingw-w64", "GCC Runtime Library Exception"):
            self.assertIn(part, copyright)
        version = self.run_tool(PKGTOOL, "--version").stdout.split()[-1]
        maintainer = subprocess.run(["dpkg-deb", "-f", self.deb, "Maintainer"], check=True, capture_output=True,
                                    text=True).stdout.strip()
        with open(os.path.join(os.path.dirname(CPACK_CONFIG), "CMakeCache.txt")) as f:
            cached = re.search(r"^FLASHPACK_MAINTAINER:STRING=(.*)$", f.read(), re.M).group(1)
        self.assertEqual(maintainer, cached)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith("flashpack (%s) unstable; urgency=medium\n" % version), changelog)
        self.assertRegex(changelog, r"\n -- %s  \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000\n$" % re.escape(maintainer))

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

    def test_man_page_reads_as_one(self):
        """man -l renders the installed page: its sections in order, nothing
        else at their level, a part per command, every option --help lists."""
        page_path = os.path.join(self.root, "usr/share/man/man1/pkgtool.1.gz")
        env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
        r = subprocess.run(["timeout", "-k", "5", "60", "man", "-l", page_path], capture_output=True, text=True,
                           env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        text = r.stdout.replace("\u2010", "-")   # hyphenation
        lines = text.splitlines()
        headings = [l for l in lines[1:-1] if l and not l[0].isspace()]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                                    "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"])

        def section(name):
            at = lines.index(name)
            end = next((i for i in range(at + 1, len(lines)) if lines[i] and not lines[i][0].isspace()), len(lines))
            return "\n".join(lines[at + 1:end])

        self.assertIn("pkgtool - build, inspect, verify, extract, compare and simulate", section("NAME"))
        commands = section("COMMANDS")
        self.assertEqual(sorted(re.findall(r"^   (\S+)$", commands, re.M)), sorted(SUBCOMMANDS))
        self.assertIn("--version", section("OPTIONS"))
        for sub in SUBCOMMANDS:
            self.assertIn("pkgtool " + sub, section("SYNOPSIS"))
            self.assertRegex(section("EXIT STATUS"), re.compile(r"^       %s\s+0 \w" % sub, re.M))
            for opt in options(self.run_tool(PKGTOOL, sub, "--help").stdout):
                self.assertIn(opt, commands, f"{sub} {opt}")
        environment = section("ENVIRONMENT")
        self.assertRegex(environment, r"^       SOURCE_DATE_EPOCH\n", environment)
        self.assertIn("\n       FLASHPACK_DATA\n", environment)
        self.assertIn("/usr/share/flashpack/FLASHDOS.EXE", section("FILES"))
        self.assertIn("expectation or the package is unreadable", section("EXIT STATUS"))
        self.assertIn("pkgtool verify --ca root.pem", section("EXAMPLES"))
        self.assertIn("osslsigncode(1)", section("SEE ALSO"))
        # What --help found on the machine that built it is not in the page.
        self.assertNotIn("Found:", text)
        self.assertNotIn("beside pkgtool)", text)

if __name__ == "__main__":
    unittest.main(verbosity=2)
