#!/usr/bin/env python3
"""pkgtool build, verify and extract against their floors, at several image
sizes: time and peak resident memory (the child's own, by /usr/bin/time)
of each run.  verify against its one-thread floor compares CPU time (user
and system), which other work on a busy machine moves far less than the
wall clock; build compares wall time (with -j 1 its pieces are still
checked on a thread beside the one deflating; on all cores, what the cores
give) and extract too (its sync waits for the disk).

- build, on one thread (-j 1) and on all cores (the default), against
  bench/pkgtool/floor.c: the same files read, merged and deflated with a
  1 KB window at the same level, on one thread; 16, 64 and 256 MB images.
  Each round runs the three in a shuffled order on the same inputs.
- verify against a plain zlib inflate of the package's three streams
  (bench/pkgtool/inflate_floor.c), extract against the same inflate
  writing what it gives and syncing once; a 64 MB image.
- peak memory of build (all cores) and verify at 16 and 256 MB against the
  bounds memory is to keep whatever the size (BUILD_BOUND_MB, VERIFY_BOUND_MB).

Rounds go on until each row's verdict holds or the round limit
(bench/rows.py; BENCH_ROUNDS caps it); a round runs each twice, in a
shuffled order and back, and keeps the lesser time of each.

usage: bench_build.py WORKDIR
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
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import rows  # noqa: E402
import peread  # noqa: E402
from pkgblocks import SETUP  # noqa: E402

BIN = os.path.join(REPO, "build", "bin")
BUILD_BOUND_MB = 64
VERIFY_BOUND_MB = 32
BUILD_SIZES = (16, 64, 256)
CHECK_MB = 64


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
    with open(image, "wb") as f:
        for _ in range(image_mb):
            f.write(rows.mixed(rnd, 1 << 20, 0.34))
    return win, dos, image


def measured(cmd):
    """(wall seconds, peak resident MB, CPU seconds) of one run: /usr/bin/time
    reports the child's own peak (a child forked from this process would
    start with this process's resident pages counted); wait4 gives the CPU
    time (user and system) of it and its child, to the microsecond."""
    t0 = time.monotonic()
    p = subprocess.Popen(["/usr/bin/time", "-f", "PEAK %M", *cmd], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    err = p.stderr.read()
    _, status, use = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit("%s ended with %d: %s" % (cmd[0], p.returncode, err))
    kb = [l.split()[1] for l in err.splitlines() if l.startswith("PEAK ")]
    return seconds, int(kb[-1]) / 1024.0, use.ru_utime + use.ru_stime


def build_cmd(here, win, dos, image, out, jobs=None):
    return ([os.path.join(BIN, "pkgtool"), "build", "-o", out] + (["-j", jobs] if jobs else []) +
            ["--template", os.path.join(BIN, "flashpack-win.exe"),
             "--dos-stub", os.path.join(BIN, "FLASHDOS.EXE"), "--win-tools", win, "--dos-tools", dos,
             "--image", image, "--flasher", "FLASH.EXE", "--dos-flasher", "AFUDOS.EXE",
             "--bios-info", "$QK$B2$A04$122109$D1$Orvel Tower 440$0000",
             "--me-version", "6.0.0.1200", "--option", "0x7"])


def streams(pkg):
    """OFFSET:SIZE of the three streams (the marked blocks' bodies start
    after their 16-byte header)."""
    data = open(pkg, "rb").read()
    res = peread.resources(data, SETUP)
    out = []
    for bid in (2000, 2001, 2002):
        _, at, n = res[bid]
        skip = 0 if bid == 2001 else 16
        out.append("%d:%d" % (at + skip, n - skip))
    return out


WALL, PEAK, CPU = 0, 1, 2


def shuffled_rounds(runs, done, seed):
    """Rounds of every run in `runs`, until done(got) or the round limit;
    got[name] lists (seconds, MB, CPU seconds).  A round runs them in a
    shuffled order and then in the reverse order, and keeps of each its
    lesser times and its greater peak: other work on the machine only ever
    adds time, and a run of a second or less is easily hit by it."""
    rnd = random.Random(seed)
    got = {k: [] for k in runs}
    for n in range(rows.round_limit()):
        order = list(runs)
        rnd.shuffle(order)
        twice = {k: [] for k in runs}
        for k in order + order[::-1]:
            if callable(runs[k][0]):
                runs[k][0]()
            twice[k].append(measured(runs[k][1]))
        for k, (a, b) in twice.items():
            got[k].append(rows.lesser(a, b, greater=(PEAK,)))
        if n + 1 >= rows.MIN_ROUNDS and done(got):
            break
    return got


def times(got, k, i=WALL):
    return [x[i] for x in got[k]]


def ratio(got, a, b, i=WALL):
    return [x[i] / y[i] for x, y in zip(got[a], got[b])]


def main():
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "bench-build")
    print("pkgtool build, verify, extract: rounds in a shuffled order until the verdicts hold (at most %d)"
          % rows.round_limit(), flush=True)
    memory = {}
    for image_mb in BUILD_SIZES:
        here = os.path.join(work, "%dmb" % image_mb)
        shutil.rmtree(here, ignore_errors=True)
        os.makedirs(here)
        win, dos, image = inputs(here, image_mb)
        # One name: the version resource carries the output's name.
        pkg, one = os.path.join(here, "pkg.exe"), os.path.join(here, "one", "pkg.exe")
        os.makedirs(os.path.dirname(one))
        runs = {
            "one": (None, build_cmd(here, win, dos, image, one, "1")),
            "all": (None, build_cmd(here, win, dos, image, pkg)),
            "floor": (None, [os.path.join(BIN, "bench_pkgtool_floor"), os.path.join(here, "floor.z"), dos, win, image]),
        }

        def done(got):
            return (rows.verdict(ratio(got, "one", "floor"), "<=", 1.05) != "unsure" and
                    rows.verdict(ratio(got, "all", "floor"), "<=", 0.3) != "unsure")
        got = shuffled_rounds(runs, done, image_mb)
        if open(pkg, "rb").read() != open(one, "rb").read():
            sys.exit("build -j 1 and build on all cores gave different bytes")
        for k, label, limit in (("one", "build 1 thread", 1.05), ("all", "build all threads", 0.3)):
            rows.add("%s %d MB" % (label, image_mb), statistics.median(times(got, k)) * 1000,
                     statistics.median(times(got, "floor")) * 1000, ratio(got, k, "floor"), "ms", "<=", limit,
                     series=label, size_mb=image_mb)
        memory[("build", image_mb)] = times(got, "all", PEAK)

        if image_mb == CHECK_MB:
            out = os.path.join(here, "x")
            floor_out = os.path.join(here, "fx")

            def clean():
                for d in (out, floor_out):
                    shutil.rmtree(d, ignore_errors=True)
                os.makedirs(floor_out)
            s = streams(pkg)
            inflate = os.path.join(BIN, "bench_pkgtool_inflate")
            runs = {
                "verify": (None, [os.path.join(BIN, "pkgtool"), "verify", pkg]),
                "inflate": (None, [inflate, pkg, *s]),
                "extract": (clean, [os.path.join(BIN, "pkgtool"), "extract", pkg, "-d", out]),
                "inflate-write": (clean, [inflate, pkg, *s, "-o", floor_out]),
            }

            def done2(got):
                return (rows.verdict(ratio(got, "verify", "inflate", CPU), "<=", 1.15) != "unsure" and
                        rows.verdict(ratio(got, "extract", "inflate-write"), "<=", 1.3) != "unsure")
            got = shuffled_rounds(runs, done2, 7)
            clean()
            rows.add("verify %d MB" % image_mb, statistics.median(times(got, "verify", CPU)) * 1000,
                     statistics.median(times(got, "inflate", CPU)) * 1000, ratio(got, "verify", "inflate", CPU),
                     "ms CPU", "<=", 1.15, series="verify", size_mb=image_mb)
            rows.add("extract %d MB" % image_mb, statistics.median(times(got, "extract")) * 1000,
                     statistics.median(times(got, "inflate-write")) * 1000, ratio(got, "extract", "inflate-write"),
                     "ms", "<=", 1.3, series="extract", size_mb=image_mb)
        if image_mb in (16, 256):
            v = [measured([os.path.join(BIN, "pkgtool"), "verify", pkg])[1]
                 for _ in range(min(rows.MIN_ROUNDS, rows.round_limit()))]
            memory[("verify", image_mb)] = v
        shutil.rmtree(here, ignore_errors=True)
    for (what, image_mb), mb in sorted(memory.items()):
        if image_mb not in (16, 256):
            continue
        bound = BUILD_BOUND_MB if what == "build" else VERIFY_BOUND_MB
        rows.add("%s peak memory %d MB" % (what, image_mb), statistics.median(mb), "%d MB (bound)" % bound,
                 [m / bound for m in mb], "MB", "<=", 1.0, exact=True)


if __name__ == "__main__":
    main()
