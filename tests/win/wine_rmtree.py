#!/usr/bin/env python3
"""wine_rmtree.py -- the program's folder removal (DeleteIfExists) under Wine:
it takes a whole tree, read-only files included, and never enters a folder
link, inside the tree or as the path itself: what the link points at stays.
Wine 8 shows a host symlink to a folder as a reparse point but can not
remove the link itself (RemoveDirectory, like a delete disposition, acts on
the target), and shows a symlink to a file as a plain file, so the test
asks only what Wine can model: nothing outside is touched.

    wine_rmtree.py [--arch x64|x86] --root REPO --work DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_case as wc  # noqa: E402


def main():
    a, root, here, prefix, c = wc.tool_prefix("rmtree")

    outside = os.path.join(c, "outside")
    os.makedirs(os.path.join(outside, "deep"))
    for p in ("keep.txt", os.path.join("deep", "keep2.txt")):
        open(os.path.join(outside, p), "w").write("keep")
    victim = os.path.join(c, "victim")
    os.makedirs(os.path.join(victim, "sub", "subsub"))
    for p in ("a.txt", os.path.join("sub", "b.txt"), os.path.join("sub", "subsub", "c.txt")):
        open(os.path.join(victim, p), "w").write("go")
    os.chmod(os.path.join(victim, "sub", "b.txt"), 0o444)   # read-only to Windows
    linked = os.path.join(c, "linked")
    os.makedirs(os.path.join(linked, "sub"))
    open(os.path.join(linked, "sub", "d.txt"), "w").write("go")
    os.symlink("../../outside", os.path.join(linked, "sub", "dirlink"))
    os.symlink("outside", os.path.join(c, "toplink"))
    open(os.path.join(c, "single.txt"), "w").write("go")
    shutil.copy(os.path.join(root, "build", "bin", "wintest", a.arch, "rmtree.exe"), c)

    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    out = subprocess.run(["timeout", "-k", "5", "60", "wine", "C:\\rmtree.exe", "C:\\victim\\", "C:\\single.txt", "C:\\missing",
                          "C:\\linked\\", "C:\\toplink"], env=env, capture_output=True, text=True).stdout
    subprocess.run(["timeout", "-k", "5", "30", "wineserver", "-w"], env=env)

    fails = []
    results = dict(l.rsplit(" ", 1) for l in out.replace("\r", "").splitlines() if " " in l)
    for path in ("C:\\victim\\", "C:\\single.txt", "C:\\missing"):
        if results.get(path) != "1":
            fails.append("DeleteIfExists(%s) gave %r" % (path, results.get(path)))
    for gone in ("victim", "single.txt", os.path.join("linked", "sub", "d.txt")):
        if os.path.lexists(os.path.join(c, gone)):
            fails.append("%s is still there" % gone)
    if "C:\\toplink" not in results:
        fails.append("rmtree did not run: %r" % out)
    for kept in ("keep.txt", os.path.join("deep", "keep2.txt")):
        if not os.path.exists(os.path.join(outside, kept)):
            fails.append("outside\\%s was removed through a link" % kept)
    for f in fails:
        print("FAIL " + f)
    if not fails:
        shutil.rmtree(here, ignore_errors=True)
        print("ok delete_if_exists")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
