"""Checks of the DOS runtime (dos/rt) in DOSBox, through tests/dosbox/programs/rttest.c.

Each group prints "FAIL ..." lines for what went wrong, "done GROUP" at its
end, and exits with the number of failures.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dosbox import RESTART, DosboxCase, program  # noqa: E402


class Runtime(DosboxCase):
    def setUp(self):
        super().setUp()
        self.dos.add("RTTEST.EXE", source=program("RTTEST.EXE"))
        self.dos.add("FLASHSTB.EXE", source=program("FLASHSTB.EXE"))

    def assertGroup(self, name):
        out = self.dos.read(name[:8] + ".OUT")  # 8.3 names in DOS
        self.assertIsNotNone(out, f"{name}: no output")
        self.assertNotIn("FAIL", out, out)
        self.assertIn("done " + name, out)
        return out

    def test_groups(self):
        """printf, strings, heap, files, far blocks, file buffers, child programs, waits."""
        os.mkdir(os.path.join(self.dos.path, "SUBD"))  # a folder is no file
        self.dos.run(
            "RTTEST printf >printf.OUT",
            "RTTEST string >string.OUT",
            "RTTEST heap >heap.OUT",
            "RTTEST files >files.OUT",
            "RTTEST block >block.OUT",
            "RTTEST buffers >buffers.OUT",
            "set FLASHRC=42",
            "RTTEST exec >exec.OUT",
            "set COMSPEC=",
            "RTTEST nocomspec >nocomspe.OUT",
            "RTTEST time >time.OUT")
        for group in ("string", "heap", "files", "block", "buffers", "exec", "nocomspec", "time"):
            with self.subTest(group=group):
                self.assertGroup(group)
        with self.subTest(group="printf"):
            out = self.dos.read("printf.OUT", text=False)
            self.assertNotIn(b"FAIL", out, out)
            # Console text: every LF went out as CR LF, none was lost in the chunks.
            self.assertTrue(out.startswith(b"one\r\ntwo " + b"L" * 299 + b"\r\nthree\r\n4\r\n"), out[:40])

    def test_child_memory(self):
        """While a child runs, the program gives back the memory above its heap."""
        self.dos.run("set FLASHRC=42", "RTTEST exec >exec.OUT")
        self.assertGroup("exec")
        parent = int(re.search(r"free=(\d+)", self.dos.read("PARENT.TXT")).group(1))
        log = self.dos.read("FLASHLOG.TXT")
        child = int(re.search(r"tail=\[ mem\]\nfcb=.*\nfree=(\d+)", log).group(1))
        # The child (64 KB itself) sees what the parent saw free, plus what
        # the parent gave back: without the shrink it would be 64 KB less.
        self.assertGreater(child + 65536, parent + 16384, (parent, child))
        # The tail reaches the child exactly, blanks and all, and its first
        # two names are in the child's FCBs (drive 0: the current one).
        self.assertIn("tail=[ a  b]\nfcb=[0A          ][0B          ]\n", log)

    def test_keys_from_redirected_input(self):
        """Keys without echo, extended keys as 0x100 + scan code, -1 at the end."""
        self.dos.add("KEYS.TXT", b"yN\r\x00\x48z")
        self.dos.run("RTTEST keys <KEYS.TXT >keys.OUT")
        out = self.assertGroup("keys")
        self.assertIn("keys: 121 78 13 328 122 end\n", out)

    def test_restart(self):
        """The restart ends the session: nothing after it runs."""
        rc = self.dos.run("RTTEST restart", "echo after >AFTER.TXT")
        self.assertEqual(rc, RESTART)
        self.assertIsNone(self.dos.find("AFTER.TXT"))

    def test_start_up(self):
        """argv from the command tail, argv[0] from the environment's end;
        getenv reads the environment where DOS keeps it and gives a value
        whole or not at all."""
        rc = self.dos.run("set BIG=" + "b" * 200, "set HUGE=" + "h" * 300,
                          'RTTEST args one "two three"   /X >args.OUT')
        out = self.assertGroup("args")
        self.assertEqual(rc, 0)
        self.assertEqual(re.findall(r"arg=\[(.*)\]", out), ["args", "one", "two three", "/X"])
        self.assertIn("argv0=[C:\\RTTEST.EXE]\n", out)
        self.assertIn('tail=[ args one "two three"   /X]\n', out)
        self.assertIn("PATH=[Z:\\]\n", out)
        self.assertIn("BIG=200\nHUGE=-1\n", out)


if __name__ == "__main__":
    unittest.main()
