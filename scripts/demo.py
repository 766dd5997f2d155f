#!/usr/bin/env python3
"""demo.py -- both worlds of one package, with no step that needs a person.

    demo.py [--out DIR]     (default build/demo)

Builds a sample package with pkgtool from the project's stand-ins of the
outside tools (the DOS ones of tests/dosbox/programs, the Windows ones of
tests/win/standins) and a generated 2 MB image: option word 7, a seven-field
identity, ME version 6.0.0.1126.  Verifies and inspects it; runs the whole
DOS flow in DOSBox (the console transcript and the flash utility's command
tail kept) and the Windows flow under Wine and Xvfb (FlashBIOS.log, the
command line the flash utility got, a screenshot of the dialog); then says
where each output is.  Exit status 0 when every step did what it should.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
WINTEST = os.path.join(BIN, "wintest", "x86")
sys.path.insert(0, os.path.join(ROOT, "tests", "win"))
import wine_case  # noqa: E402

IDENTITY = "$QK$B2$A03$122109$D1$Orvel Tower 440$0000"
ME_VERSION = "6.0.0.1126"
# The machine both runs pretend to be: the same board with BIOS A02 and
# ME firmware 6.0.0.1100, so the flash utility runs with the ME update.
MACHINE_ID = b"$QK$B2$A02$122109$D1$Orvel Tower 440$" + b"\x34\x12\x00\x00"
MACHINE_ME = "6.0.0.1100"
IMAGE = "BIOS.ROM"
IMAGE_SIZE = 2 * 1024 * 1024
# Every input carries this modification time, so the package is the same
# on every machine (2024-01-15 09:30:00 UTC).
INPUT_TIME_NS = 1_705_311_000_000_000_000

PACKAGE_INI = """[package]
win-tools = input/win
dos-tools = input/dos
image = input/{image}
flasher = FLASHWIN.EXE
dos-flasher = AFUDOS.EXE
bios-info = {identity}
me-version = {me}
; option word 7
option = remove-folder|show-dialog|MEUF
"""


def need(path):
    if not os.path.exists(path):
        sys.exit("demo: %s is missing; run make first" % path)
    return path


def step(title):
    print("\n== " + title, flush=True)


def show(path):
    with open(path, encoding="latin-1") as f:
        print(f.read().replace("\r\n", "\n").rstrip("\n"))


def pkgtool(*args, out=None):
    r = subprocess.run([os.path.join(BIN, "pkgtool"), *args], capture_output=True, text=True)
    text = r.stdout + r.stderr
    if out:
        with open(out, "w") as f:
            f.write(text)
    print(text.rstrip("\n"))
    if r.returncode != 0:
        sys.exit("demo: pkgtool %s failed (%d)" % (args[0], r.returncode))


def make_inputs(out):
    win = os.path.join(out, "input", "win")
    dos = os.path.join(out, "input", "dos")
    os.makedirs(win)
    os.makedirs(dos)
    copies = [(os.path.join(WINTEST, "fakeflash.exe"), os.path.join(win, "FLASHWIN.EXE")),
              (os.path.join(WINTEST, "fakemeinfo.exe"), os.path.join(win, "MEInfoWin.exe")),
              (os.path.join(BIN, "FLASHSTB.EXE"), os.path.join(dos, "AFUDOS.EXE")),
              (os.path.join(BIN, "METOOL.EXE"), os.path.join(dos, "MEINFO.EXE"))]
    for src, dst in copies:
        shutil.copyfile(need(src), dst)
    with open(os.path.join(win, "FLASHDRV.SYS"), "wb") as f:
        f.write(b"stand-in for a driver of the flash utility\r\n" * 200)
    # As an image is: code and data, the rest erased flash (0xFF).
    image = b"flashpack demo BIOS image A03\0" + random.Random(2024).randbytes(512 * 1024)
    with open(os.path.join(out, "input", IMAGE), "wb") as f:
        f.write(image + b"\xFF" * (IMAGE_SIZE - len(image)))
    for d in (win, dos, os.path.join(out, "input")):
        for n in os.listdir(d):
            p = os.path.join(d, n)
            if os.path.isfile(p):
                os.utime(p, ns=(INPUT_TIME_NS, INPUT_TIME_NS))
    with open(os.path.join(out, "package.ini"), "w") as f:
        f.write(PACKAGE_INI.format(image=IMAGE, identity=IDENTITY, me=ME_VERSION))


def dos_run(out, ini):
    """The whole DOS flow in DOSBox.  The package's DOS program is the test
    build (FLASHTST.EXE), which reads the identity that PLANT.EXE puts where
    DOSBox lets a program write; the product reads the ROM at F000h, and
    DOSBox's holds none."""
    dos = os.path.join(out, "dos")
    os.makedirs(dos)
    pkg = os.path.join(out, "update-dostest.exe")
    subprocess.run([os.path.join(BIN, "pkgtool"), "build", "--config", ini, "--dos-stub",
                    need(os.path.join(BIN, "FLASHTST.EXE")), "-o", pkg], check=True, stdout=subprocess.DEVNULL)
    shutil.copyfile(pkg, os.path.join(dos, "UPDATE.EXE"))
    shutil.copyfile(need(os.path.join(BIN, "PLANT.EXE")), os.path.join(dos, "PLANT.EXE"))
    with open(os.path.join(dos, "ID.BIN"), "wb") as f:
        f.write(MACHINE_ID)
    with open(os.path.join(dos, "KEYS.TXT"), "wb") as f:
        f.write(b"n")   # the answer to the restart question
    r = subprocess.run([os.path.join(ROOT, "scripts", "dosbox-run.sh"), "-t", "90", dos,
                        "PLANT ID.BIN 2123", "set MEVER=" + MACHINE_ME, "UPDATE.EXE <KEYS.TXT >CONSOLE.TXT"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("demo: DOSBox run failed (%d): %s" % (r.returncode, r.stderr))
    for n in ("UPDATE.EXE", "PLANT.EXE", "ID.BIN", "KEYS.TXT"):
        os.remove(os.path.join(dos, n))
    os.rename(os.path.join(dos, "RC.TXT"), os.path.join(dos, "EXITCODE.TXT"))
    return dos


def windows_run(out, pkg):
    """The Windows flow under Wine: the x86 package in a 64-bit prefix, the
    stand-in ME tool slow enough for a screenshot of the dialog at work."""
    win = os.path.join(out, "windows")
    os.makedirs(win)
    work = os.path.join(ROOT, "build", "host", "winetest")
    prefix = os.path.join(out, "prefix")
    wine_case.copy_prefix(wine_case.ready_prefix(ROOT, work, "x64"), prefix)
    c = os.path.join(prefix, "drive_c")
    fptest = os.path.join(c, "fptest")
    run_dir = os.path.join(c, "demo")
    os.makedirs(fptest)
    os.makedirs(run_dir)
    shutil.copyfile(pkg, os.path.join(run_dir, "update.exe"))
    shutil.copyfile(need(os.path.join(WINTEST, "fpdriver.exe")), os.path.join(fptest, "fpdriver.exe"))
    with open(os.path.join(fptest, "control.ini"), "w") as f:
        f.write(wine_case.ini({"flasher": {"status": 1, "reboot": 0},
                               "meinfo": {"delay": 3000, "report": "C:\\fptest\\mever.txt"}}))
    with open(os.path.join(fptest, "mever.txt"), "w") as f:
        f.write("Intel(R) ME information\nIgnition Runtime Image FW Version: %s\n" % MACHINE_ME)
    script = ["start P C:\\demo\\update.exe", "waitfile C:\\fptest\\meinfo.log",
              "touch C:\\fptest\\box-shown", "waitfile C:\\fptest\\box-go", "wait P"]
    with open(os.path.join(fptest, "script.txt"), "w") as f:
        f.write("\r\n".join(script) + "\r\n")
    shot = os.path.join(win, "screen.png")
    env = dict(os.environ, WINE_RUN_SHOT=shot, WINE_RUN_SHOT_WHEN=os.path.join(fptest, "box-shown"),
               WINE_RUN_SHOT_DONE=os.path.join(fptest, "box-go"))
    subprocess.run([os.path.join(ROOT, "scripts", "wine-run.sh"), prefix, "120",
                    "C:\\fptest\\fpdriver.exe", "C:\\fptest\\script.txt", "C:\\fptest\\driver.log"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keep = [(os.path.join(run_dir, "FlashBIOS.log"), "FlashBIOS.log"),
            (os.path.join(fptest, "flasher.log"), "flasher.log"),
            (os.path.join(fptest, "meinfo.log"), "meinfo.log"),
            (os.path.join(fptest, "driver.log"), "driver.log")]
    for src, name in keep:
        if os.path.exists(src):
            shutil.copyfile(src, os.path.join(win, name))
    # The dialog alone: the display around it is black.
    if os.path.exists(shot):
        subprocess.run(["convert", shot, "-trim", "+repage", os.path.join(win, "dialog.png")], check=True)
        os.remove(shot)
    shutil.rmtree(prefix, ignore_errors=True)
    return win


def records(path):
    out = {}
    if os.path.exists(path):
        for line in open(path, encoding="latin-1").read().splitlines():
            k, _, v = line.partition("=")
            out.setdefault(k, []).append(v)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "demo"))
    out = os.path.abspath(ap.parse_args().out)
    for p in ("pkgtool", "flashpack-win32.exe", "FLASHDOS.EXE"):
        need(os.path.join(BIN, p))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    faults = []

    step("inputs: the stand-ins, a 2 MB image and package.ini")
    make_inputs(out)
    show(os.path.join(out, "package.ini"))

    step("pkgtool build --config package.ini -o update.exe")
    ini = os.path.join(out, "package.ini")
    pkg = os.path.join(out, "update.exe")
    pkgtool("build", "--config", ini, "-o", pkg, out=os.path.join(out, "build.txt"))
    step("pkgtool verify update.exe")
    pkgtool("verify", pkg, out=os.path.join(out, "verify.txt"))
    step("pkgtool inspect update.exe")
    pkgtool("inspect", pkg, out=os.path.join(out, "inspect.txt"))

    step("DOS, in DOSBox: UPDATE.EXE on a board with BIOS A02 and ME %s" % MACHINE_ME)
    dos = dos_run(out, ini)
    show(os.path.join(dos, "CONSOLE.TXT"))
    print("\n-- exit code %s" % open(os.path.join(dos, "EXITCODE.TXT")).read().strip())
    print("-- the flash utility's record (FLASHLOG.TXT):")
    show(os.path.join(dos, "FLASHLOG.TXT"))
    print("-- left in the folder: " + " ".join(sorted(os.listdir(dos))))
    tail = records(os.path.join(dos, "FLASHLOG.TXT")).get("tail", [])
    if not tail or "/MEUF" not in tail[0]:
        faults.append("the DOS flash utility did not run with the ME update")

    step("Windows, under Wine: update.exe on the same board")
    win = windows_run(out, pkg)
    for name in ("FlashBIOS.log", "flasher.log"):
        print("-- %s:" % name)
        if os.path.exists(os.path.join(win, name)):
            show(os.path.join(win, name))
        else:
            faults.append("no %s from the Windows run" % name)
    exits = [l for l in open(os.path.join(win, "driver.log"), encoding="latin-1").read().splitlines()
             if l.startswith("exit P ")] if os.path.exists(os.path.join(win, "driver.log")) else []
    print("-- exit status: %s" % (exits[0].split()[-1] if exits else "none"))
    if records(os.path.join(win, "FlashBIOS.log")).get("FlashResult") != ["0"]:
        faults.append("FlashResult is not 0")
    if not os.path.exists(os.path.join(win, "dialog.png")):
        faults.append("no screenshot of the dialog")

    step("where everything is")
    for path, what in [
            (os.path.join(out, "package.ini"), "the settings (INI form)"),
            (os.path.join(out, "input"), "the inputs: stand-in tools and the image"),
            (pkg, "the package"),
            (os.path.join(out, "verify.txt"), "pkgtool verify"),
            (os.path.join(out, "inspect.txt"), "pkgtool inspect"),
            (os.path.join(out, "update-dostest.exe"), "the same package with the DOS program's test build"),
            (os.path.join(dos, "CONSOLE.TXT"), "DOS: the console transcript"),
            (os.path.join(dos, "FLASHLOG.TXT"), "DOS: the flash utility's command tail"),
            (os.path.join(dos, "EXITCODE.TXT"), "DOS: the exit code"),
            (os.path.join(win, "FlashBIOS.log"), "Windows: the result file"),
            (os.path.join(win, "flasher.log"), "Windows: the flash utility's command line and folder"),
            (os.path.join(win, "meinfo.log"), "Windows: the ME tool's command line"),
            (os.path.join(win, "dialog.png"), "Windows: the dialog while the ME tool runs")]:
        print("  %-52s %s%s" % (os.path.relpath(path, ROOT), what, "" if os.path.exists(path) else " (MISSING)"))
    for f in faults:
        print("demo: " + f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
