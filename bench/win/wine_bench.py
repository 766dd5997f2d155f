#!/usr/bin/env python3
"""wine_bench.py -- start of the Windows program to start of the flash
utility, under Wine, against a bare program that does the same two inflates
and file writes; and the peak working set of each run.

    python3 bench/win/wine_bench.py [--runs N] [--work DIR]

Both packages carry the same blocks, of the shipped package's sizes; the
runs alternate in one prefix and one display, so the figures are ratios
taken side by side.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "win"))
import wine_case as wc  # noqa: E402

TOOLS_BYTES = 1887348     # ten files, as in the shipped package
IMAGE_BYTES = 2097152


def mixed(rnd, size, random_share):
    """Bytes that deflate to about `random_share` of their size."""
    out = bytearray()
    text = b"flashpack tool data 0123456789 " * 200
    while len(out) < size:
        n = int(4096 * random_share)
        out += bytes(rnd.randrange(256) for _ in range(n)) + text[: 4096 - n]
    return bytes(out[:size])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "winbench"))
    a = ap.parse_args()
    bindir = os.path.join(ROOT, "build", "bin")
    shutil.rmtree(a.work, ignore_errors=True)
    tools = os.path.join(a.work, "wintools")
    dostools = os.path.join(a.work, "dostools")
    os.makedirs(tools)
    os.makedirs(dostools)
    rnd = random.Random(1)
    shutil.copy(os.path.join(bindir, "wintest", "x64", "fakeflash.exe"), os.path.join(tools, wc.FLASHER))
    shutil.copy(os.path.join(bindir, "wintest", "x64", "fakemeinfo.exe"), os.path.join(tools, "MEInfoWin.exe"))
    rest = TOOLS_BYTES - sum(os.path.getsize(os.path.join(tools, n)) for n in os.listdir(tools))
    for i in range(8):
        size = rest // 8 + (rest % 8 if i == 7 else 0)
        open(os.path.join(tools, "PART%d.DLL" % i), "wb").write(mixed(rnd, size, 0.25))
    open(os.path.join(dostools, "AFUDOS.EXE"), "wb").write(b"MZ dos flash stand-in")
    image = os.path.join(a.work, wc.IMAGE)
    open(image, "wb").write(mixed(rnd, IMAGE_BYTES, 0.34))
    dos = os.path.join(bindir, "FLASHDOS.EXE")
    stub = os.path.join(a.work, "stub.exe")
    shutil.copy(dos, stub) if os.path.exists(dos) else wc.make_stub(stub)

    packages = {}
    for name, template in (("program", os.path.join(bindir, "flashpack-win.exe")),
                           ("bare", os.path.join(bindir, "wintest", "x64", "bench-bare.exe"))):
        out = os.path.join(a.work, name + ".exe")
        subprocess.run([os.path.join(bindir, "pkgtool"), "build", "-o", out, "--template", template,
                        "--dos-stub", stub, "--win-tools", tools, "--dos-tools", dostools, "--image", image,
                        "--flasher", wc.FLASHER, "--dos-flasher", "AFUDOS.EXE", "--me-version", wc.NEW_ME,
                        "--option", "0x7"], check=True, stdout=subprocess.DEVNULL)
        packages[name] = out
    blocks = {rid: len(wc.get_block(packages["program"], rid)) for rid in (2001, 2002)}

    ready = wc.ready_prefix(ROOT, os.path.join(ROOT, "build", "host", "winetest"))
    prefix = os.path.join(a.work, "prefix")
    subprocess.run(["cp", "-a", ready, prefix], check=True)
    fptest = os.path.join(prefix, "drive_c", "fptest")
    os.makedirs(os.path.join(fptest, "run"))
    for name, path in packages.items():
        shutil.copy(path, os.path.join(fptest, "run", name + ".exe"))
    shutil.copy(os.path.join(bindir, "wintest", "x64", "fpdriver.exe"), fptest)
    open(os.path.join(fptest, "control.ini"), "w").write(
        wc.ini({"flasher": {"status": 0, "reboot": 0}, "meinfo": {"report": "C:\\fptest\\mever.txt"}}))
    open(os.path.join(fptest, "mever.txt"), "w").write(wc.MEVER_LINE + "\n")
    script = []
    order = []
    for i in range(a.runs):
        for name in ("program", "bare"):
            script += ["start %s%d C:\\fptest\\run\\%s.exe" % (name, i, name), "wait %s%d" % (name, i)]
            order.append(name)
    open(os.path.join(fptest, "script.txt"), "w").write("\r\n".join(script) + "\r\n")
    subprocess.run([os.path.join(ROOT, "scripts", "wine-run.sh"), prefix, "600", "C:\\fptest\\fpdriver.exe",
                    "C:\\fptest\\script.txt", "C:\\fptest\\driver.log"], check=True)

    log = open(os.path.join(fptest, "driver.log")).read().split()
    lines = open(os.path.join(fptest, "driver.log")).read().splitlines()
    starts = [int(l.split()[2]) for l in lines if l.startswith("started")]
    peaks = [int(l.split()[2]) for l in lines if l.startswith("peak")]
    flashed = [int(v) for v in wc.records(os.path.join(fptest, "flasher.log")).get("started", [])]
    if not (len(starts) == len(peaks) == len(flashed) == len(order)):
        print("incomplete run:", lines, flashed)
        return 1
    del log
    me = [int(v) for v in wc.records(os.path.join(fptest, "meinfo.log")).get("started", [])]
    program_flashes = [t for name, t in zip(order, flashed) if name == "program"]
    program_starts = [t for name, t in zip(order, starts) if name == "program"]
    me_share = [(f - m) / 10000.0 for f, m in zip(program_flashes, me)]
    to_me = [(m - t0) / 10000.0 for m, t0 in zip(me, program_starts)]
    ms = {"program": [], "bare": []}
    peak = {"program": [], "bare": []}
    for name, t0, t1, p in zip(order, starts, flashed, peaks):
        ms[name].append((t1 - t0) / 10000.0)
        peak[name].append(p / 1048576.0)
    print("blocks: 2001 %d bytes (tools %d), 2002 %d bytes (image %d); %d runs each, alternating"
          % (blocks[2001], TOOLS_BYTES, blocks[2002], IMAGE_BYTES, a.runs))
    print("%-8s %14s %14s" % ("", "start->flash ms", "peak WS MB"))
    for name in ("program", "bare"):
        print("%-8s %14.0f %14.1f" % (name, statistics.median(ms[name]), statistics.median(peak[name])))
    print("(program: start to the ME tool's start %.0f ms, of it 100 ms for the first timer tick;"
          " the ME tool's start to the flash utility's %.0f ms)" % (statistics.median(to_me), statistics.median(me_share)))
    print("%-8s %14.2f %14.2f" % ("ratio", statistics.median(ms["program"]) / statistics.median(ms["bare"]),
                                  statistics.median(peak["program"]) / statistics.median(peak["bare"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
