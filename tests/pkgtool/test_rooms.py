#!/usr/bin/env python3
"""pkgtool's rooms: a file includes pkgtool's own headers only from its own
room or from rooms below it (host/, read/, write/, commands/, then main.cpp),
and no two of its modules (a header with its source) use each other.

usage: test_rooms.py PKGTOOL-DIR
"""
import glob
import os
import re
import sys
import unittest

ROOMS = ["host", "read", "write", "commands", "."]
TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pkgtool")


def modules():
    """module name -> (room, [files])"""
    out = {}
    for room in ROOMS:
        for f in sorted(glob.glob(os.path.join(TOOL, room, "*.cpp")) + glob.glob(os.path.join(TOOL, room, "*.h"))):
            name = os.path.splitext(os.path.basename(f))[0]
            out.setdefault(name, (room, []))[1].append(f)
    return out


def includes(files, known):
    got = set()
    for f in files:
        with open(f, encoding="utf-8") as fh:
            got |= set(re.findall(r'^#include "(\w+)\.h"', fh.read(), re.M))
    return {g for g in got if g in known}


class Rooms(unittest.TestCase):
    def test_each_room_uses_only_itself_and_the_rooms_below(self):
        mods = modules()
        self.assertIn("inspect", mods)
        for name, (room, files) in mods.items():
            for used in includes(files, mods) - {name}:
                with self.subTest(module=name, uses=used):
                    self.assertLessEqual(ROOMS.index(mods[used][0]), ROOMS.index(room),
                                         "%s/%s uses %s/%s, a room above it" % (room, name, mods[used][0], used))

    def test_no_two_modules_use_each_other(self):
        mods = modules()
        uses = {name: includes(files, mods) - {name} for name, (_room, files) in mods.items()}
        for a in sorted(uses):
            for b in sorted(uses[a]):
                if a < b and a in uses[b]:
                    self.fail("%s and %s use each other" % (a, b))


if __name__ == "__main__":
    unittest.main()
