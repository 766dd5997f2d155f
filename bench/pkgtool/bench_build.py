#!/usr/bin/env python3
"""pkgtool build against its floor (bench/pkgtool/floor.c: the same files
read, merged and deflated with a 1 KB window at the same level, on one
thread), for packages with a 2 MB and a 32 MB image: wall time and peak
resident memory (the child's own, by /usr/bin/time) of each run.

usage: bench_build.py WORKDIR

Each round runs the two in a shuffled order on the same inputs (BENCH_ROUNDS
rounds, 5 unless set); a round's ratio is pkgtool's figure over the floor's.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench"))
import rows  # noqa: E402

BIN = os.path.join(REPO, "build", "bin")


def inputs(work, image_mb):
    rnd = random.Random(image_mb)
    win, dos = os.path.join(work, "win"), os.path.join(work, "dos")
    os.makedirs(win)
    os.makedirs(dos)
    for i in range(9):
        open(os.path.join(win, "PART%d.DLL" % i), "wb").write(rows.mixed(rnd, 200_000, 0.25))
    open(os.path.join(win, "FLASH.EXE"), "wb").write(b"MZ" + rows.mixed(rnd, 87_000, 0.5))
    open(os.path.join(dos, "AFUDOS.EXE"), "wb").write(b"MZ" + rows.mixed(rnd, 400_000, 0.5))
    open(os.path.join(dos, "MEINFO.EXE"), "wb").write(b"MZ" + rows.mixed(rnd, 200_000, 0.5))
    image = os.path.join(work, "A04.BIN")
    open(image, "wb").write(rows.mixed(rnd, image_mb << 20, 0.34))
    return win, dos, image


def measured(cmd):
    """(seconds, peak resident MB) of one run: /usr/bin/time reports the
    child's own peak (a child forked from this process would start with
    this process's resident pages counted)."""
    t0 = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "PEAK %M", *cmd], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - t0
    if r.returncode != 0:
        sys.exit("%s ended with %d: %s" % (cmd[0], r.returncode, r.stderr))
    kb = [l.split()[1] for l in r.stderr.splitlines() if l.startswith("PEAK ")]
    return seconds, int(kb[-1]) / 1024.0


def main():
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "bench-build")
    n = rows.rounds(5)
    rnd = random.Random(4)
    print("pkgtool build: %d rounds, pkgtool and the floor in a shuffled order" % n)
    for image_mb in (2, 32):
        here = os.path.join(work, "%dmb" % image_mb)
        shutil.rmtree(here, ignore_errors=True)
        os.makedirs(here)
        win, dos, image = inputs(here, image_mb)
        runs = {
            "pkgtool": [os.path.join(BIN, "pkgtool"), "build", "-o", os.path.join(here, "pkg.exe"),
                        "--template", os.path.join(BIN, "flashpack-win.exe"),
                        "--dos-stub", os.path.join(BIN, "FLASHDOS.EXE"), "--win-tools", win, "--dos-tools", dos,
                        "--image", image, "--flasher", "FLASH.EXE", "--dos-flasher", "AFUDOS.EXE",
                        "--bios-info", "$QK$B2$A04$122109$D1$Orvel Tower 440$0000",
                        "--me-version", "6.0.0.1200", "--option", "0x7"],
            "floor": [os.path.join(BIN, "bench_pkgtool_floor"), os.path.join(here, "floor.z"), dos, win, image],
        }
        got = {k: [] for k in runs}
        for _ in range(n):
            order = list(runs)
            rnd.shuffle(order)
            for k in order:
                got[k].append(measured(runs[k]))
        t = {k: [s for s, _ in v] for k, v in got.items()}
        m = {k: [r for _, r in v] for k, v in got.items()}
        rows.add("pkgtool build time, %d MB image" % image_mb, statistics.median(t["pkgtool"]) * 1000,
                 statistics.median(t["floor"]) * 1000, [a / b for a, b in zip(t["pkgtool"], t["floor"])],
                 "ms", "<=", 1.0)
        rows.add("pkgtool build peak memory, %d MB image" % image_mb, statistics.median(m["pkgtool"]),
                 statistics.median(m["floor"]), [a / b for a, b in zip(m["pkgtool"], m["floor"])],
                 "MB", "<=", 1.5)
        shutil.rmtree(here, ignore_errors=True)


if __name__ == "__main__":
    main()
