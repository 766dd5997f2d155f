#!/usr/bin/env python3
"""wine_ownfolder.py -- the program's folders of its own (CreateOwnFolder)
under Wine, through build/bin/wintest/ARCH/ownfolder.exe: unguessable names,
made by the call (a folder or a link already there is never taken over),
held against removal and renaming until let go, a missing temporary folder
told apart; the descriptor an elevated run gives them, checked entry by
entry (Wine keeps no ACL on files, so it can not be read back).

    wine_ownfolder.py [--arch x64|x86] --root REPO --work DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_case as wc  # noqa: E402


def main():
    a, root, here, prefix, c = wc.tool_prefix("ownfolder")
    os.makedirs(os.path.join(c, "own"))
    os.makedirs(os.path.join(c, "taken"))
    os.makedirs(os.path.join(c, "outside"))
    os.symlink("outside", os.path.join(c, "link"))
    shutil.copy(os.path.join(root, "build", "bin", "wintest", a.arch, "ownfolder.exe"), c)

    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    r = subprocess.run(["timeout", "-k", "5", "60", "wine", "C:\\ownfolder.exe", "C:\\own\\", "C:\\taken", "C:\\link",
                        "C:\\nosuch\\deeper\\"], env=env, capture_output=True, text=True)
    subprocess.run(["timeout", "-k", "5", "30", "wineserver", "-w"], env=env)
    out = r.stdout.replace("\r", "")
    print(out, end="")
    fails = [l for l in out.splitlines() if l.startswith("FAIL")]
    if "ok let go: removed" not in out or r.returncode != 0:
        fails.append("ownfolder.exe ended with %d" % r.returncode)
    if os.listdir(os.path.join(c, "outside")):
        fails.append("something was made through the link: %r" % os.listdir(os.path.join(c, "outside")))
    if fails:
        print("\n".join(fails))
        return 1
    shutil.rmtree(here, ignore_errors=True)
    print("ok own_folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
