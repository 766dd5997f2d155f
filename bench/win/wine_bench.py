#!/usr/bin/env python3
"""wine_bench.py -- start of the Windows program to start of the flash
utility, under Wine, against its fair floor (bench/win/floor.cpp: the same
staging of both packages through temporary files and a staging folder, the
dialog with its progress bar, the 100 ms timer, the image's checksums, the
ME tool awaited and the flash utility started), with images of 1, 8 and 32
MB; at 8 MB the peak working set of each run and the wineserver requests
each program makes in one run (WINEDEBUG=+server), a figure the machine's
load does not change.  Rounds come in sessions of a few until the verdict
holds or the round limit (bench/rows.py).

    python3 bench/win/wine_bench.py [--rounds N] [--work DIR] [--also NAME=TEMPLATE ...]

Both packages carry the same blocks, of the shipped package's sizes; each
round runs them in a shuffled order and back in one prefix and one display
and keeps the lesser time of each, so the ratios are taken side by side.
--also adds other templates (an older build, say) to the rounds and the
request counts, for information.
"""
import argparse
import collections
import os
import random
import re
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "win"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import rows  # noqa: E402
import wine_case as wc  # noqa: E402

TOOLS_BYTES = 1887348     # ten files, as in the shipped package
SIZES_MB = (1, 8, 32)
DETAIL_MB = 8           # the size of the working set and request rows
LIMIT = 1.2


REQUEST = re.compile(r"^([0-9a-f]{4,8}): (\w+)\((.*)$")


def requests_by_pid(lines):
    """Request lines of a wineserver trace, counted by the process whose
    thread made them (Windows process ids, as numbers).  A thread's process:
    its init_first_thread reply, or the process new_thread named (the
    caller's own, or one whose handle new_process gave the caller)."""
    pid_of, handles, pending, counts = {}, {}, {}, collections.Counter()
    for line in lines:
        m = REQUEST.match(line)
        if not m:
            continue
        tid, name, rest = m.groups()
        if rest.startswith(") = "):
            if name == "init_first_thread":
                p = re.search(r"pid=([0-9a-f]+), tid=([0-9a-f]+)", rest)
                if p:
                    pid_of[p.group(2)] = p.group(1)
            elif name == "new_process":
                p = re.search(r"pid=([0-9a-f]+), handle=([0-9a-f]+)", rest)
                if p:
                    handles[(pid_of.get(tid), p.group(2))] = p.group(1)
            elif name == "new_thread":
                p = re.search(r"tid=([0-9a-f]+)", rest)
                if p and pending.get(tid):
                    pid_of[p.group(1)] = pending[tid]
            continue
        if name == "new_thread":
            h = re.search(r"process=([0-9a-f]+)", rest)
            me = pid_of.get(tid)
            pending[tid] = me if h and h.group(1) == "ffffffff" else handles.get((me, h.group(1) if h else ""))
        counts[pid_of.get(tid)] += 1
    return {int(p, 16): n for p, n in counts.items() if p}


def make_packages(work, templates, image_bytes):
    bindir = os.path.join(ROOT, "build", "bin")
    tools = os.path.join(work, "wintools")
    dostools = os.path.join(work, "dostools")
    os.makedirs(tools)
    os.makedirs(dostools)
    rnd = random.Random(1)
    shutil.copy(os.path.join(bindir, "wintest", "x64", "fakeflash.exe"), os.path.join(tools, wc.FLASHER))
    shutil.copy(os.path.join(bindir, "wintest", "x64", "fakemeinfo.exe"), os.path.join(tools, "MEInfoWin.exe"))
    rest = TOOLS_BYTES - sum(os.path.getsize(os.path.join(tools, n)) for n in os.listdir(tools))
    for i in range(8):
        size = rest // 8 + (rest % 8 if i == 7 else 0)
        open(os.path.join(tools, "PART%d.DLL" % i), "wb").write(rows.mixed(rnd, size, 0.25))
    open(os.path.join(dostools, "AFUDOS.EXE"), "wb").write(b"MZ dos flash stand-in")
    image = os.path.join(work, wc.IMAGE)
    open(image, "wb").write(rows.mixed(rnd, image_bytes, 0.34))
    dos = os.path.join(bindir, "FLASHDOS.EXE")
    stub = os.path.join(work, "stub.exe")
    shutil.copy(dos, stub) if os.path.exists(dos) else wc.make_stub(stub)
    packages = {}
    for name, template in templates.items():
        out = os.path.join(work, name + ".exe")
        subprocess.run([os.path.join(bindir, "pkgtool"), "build", "-o", out, "--template", template,
                        "--dos-stub", stub, "--win-tools", tools, "--dos-tools", dostools, "--image", image,
                        "--flasher", wc.FLASHER, "--dos-flasher", "AFUDOS.EXE", "--me-version", wc.NEW_ME,
                        "--allow-empty", "bios-info", "--option", "0x7"], check=True, stdout=subprocess.DEVNULL)
        packages[name] = out
    return packages


def session(work, ready, packages, order, debug=None):
    """One Wine session that runs the packages in `order`, one after the
    other, behind a run that is not measured; the driver's log lines and
    the flash utility's start times (and the server's trace with `debug`)."""
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cp", "-a", ready, prefix], check=True)
    fptest = os.path.join(prefix, "drive_c", "fptest")
    os.makedirs(os.path.join(fptest, "run"))
    for name, path in packages.items():
        shutil.copy(path, os.path.join(fptest, "run", name + ".exe"))
    shutil.copy(os.path.join(ROOT, "build", "bin", "wintest", "x64", "fpdriver.exe"), fptest)
    open(os.path.join(fptest, "control.ini"), "w").write(
        wc.ini({"flasher": {"status": 0, "reboot": 0}, "meinfo": {"report": "C:\\fptest\\mever.txt"}}))
    open(os.path.join(fptest, "mever.txt"), "w").write(wc.MEVER_LINE + "\n")
    # A run of the floor first, not measured: the first program a session
    # starts pays for Wine's own first start (the window system, fonts,
    # the time zones) and would stand out.
    order = ["floor"] + list(order)
    script = []
    for i, name in enumerate(order):
        script += ["start %s%d C:\\fptest\\run\\%s.exe" % (name, i, name), "wait %s%d" % (name, i)]
    open(os.path.join(fptest, "script.txt"), "w").write("\r\n".join(script) + "\r\n")
    env = dict(os.environ, WINE_RUN_DEBUG=debug) if debug else None
    said_file = os.path.join(work, "trace.txt" if debug else "wine-stderr.txt")
    with open(said_file, "w") as trace:
        subprocess.run([os.path.join(ROOT, "scripts", "wine-run.sh"), prefix, "900", "C:\\fptest\\fpdriver.exe",
                        "C:\\fptest\\script.txt", "C:\\fptest\\driver.log"], check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=trace)
    lines = open(os.path.join(fptest, "driver.log")).read().splitlines()
    flashed = [int(v) for v in wc.records(os.path.join(fptest, "flasher.log")).get("started", [])]
    me = [int(v) for v in wc.records(os.path.join(fptest, "meinfo.log")).get("started", [])]
    starts = [l.split() for l in lines if l.startswith("started")]
    peaks = [int(l.split()[2]) for l in lines if l.startswith("peak")]
    if not (len(starts) == len(peaks) == len(flashed) == len(me) == len(order)):
        with open(said_file, errors="replace") as f:
            said = [l.rstrip() for l in f if not REQUEST.match(l)][-10:]
        raise Incomplete("incomplete run: %s %s; Wine said: %s" % (lines, flashed, said))
    return starts[1:], peaks[1:], flashed[1:], me[1:]


class Incomplete(Exception):
    pass


def session_again(*args, **kw):
    """A session, run once more when it comes out incomplete (a program
    that did not start the flash utility, seen once under Wine on a loaded
    machine); a fault that repeats ends the benchmark."""
    try:
        return session(*args, **kw)
    except Incomplete as e:
        print("  %s\n  (the session runs once more)" % e, flush=True)
    try:
        return session(*args, **kw)
    except Incomplete as e:
        sys.exit(str(e))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=rows.round_limit(), help="the round limit")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "winbench"))
    ap.add_argument("--also", action="append", default=[])
    ap.add_argument("--keep-trace", action="store_true", help="keep the traced session's trace.txt")
    ap.add_argument("--sizes", default=",".join(map(str, SIZES_MB)), help="image sizes in MB (a quick try)")
    a = ap.parse_args()
    bindir = os.path.join(ROOT, "build", "bin")
    templates = {"program": os.path.join(bindir, "flashpack-win.exe"),
                 "floor": os.path.join(bindir, "wintest", "x64", "bench-floor.exe")}
    for x in a.also:
        name, path = x.split("=", 1)
        templates[name] = os.path.abspath(path)
    most = a.rounds
    print("Windows: up to %d rounds a size, each program twice a round, in a shuffled order and back" % most,
          flush=True)
    for image_mb in [int(v) for v in a.sizes.split(",")]:
        work = os.path.join(a.work, "%dmb" % image_mb)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        packages = make_packages(work, templates, image_mb << 20)
        ready = wc.ready_prefix(ROOT, os.path.join(ROOT, "build", "host", "winetest"))
        rnd = random.Random(2 + image_mb)
        ms = collections.defaultdict(list)
        to_me = collections.defaultdict(list)
        peak = collections.defaultdict(list)
        while len(ms["program"]) < most:
            k = min(most - len(ms["program"]), rows.MIN_ROUNDS if not ms["program"] else 3)
            order = []
            for _ in range(k):
                names = list(templates)
                rnd.shuffle(names)
                order += names + names[::-1]
            starts, peaks, flashed, me = session_again(work, ready, packages, order)
            twice = collections.defaultdict(list)
            for i, (name, st, f, m, p) in enumerate(zip(order, starts, flashed, me, peaks)):
                twice[name].append(((f - int(st[2])) / 10000.0, (m - int(st[2])) / 10000.0, p / 1048576.0))
                if (i + 1) % (2 * len(templates)):
                    continue
                # The round's two runs of each: the lesser times, the greater peak.
                for n, (one, two) in twice.items():
                    flash_ms, me_ms, peak_mb = rows.lesser(one, two, greater=(2,))
                    ms[n].append(flash_ms)
                    to_me[n].append(me_ms)
                    peak[n].append(peak_mb)
                twice.clear()
            ratio = [p / f for p, f in zip(ms["program"], ms["floor"])]
            if rows.verdict(ratio, "<=", LIMIT) != "unsure":
                break
        for name in templates:
            print("  %d MB %-10s start->flash %6.0f ms (%.0f-%.0f; to the ME tool's start %.0f), peak working set "
                  "%.1f MB" % (image_mb, name, statistics.median(ms[name]), min(ms[name]), max(ms[name]),
                               statistics.median(to_me[name]), statistics.median(peak[name])))
        rows.add("windows %d MB" % image_mb, statistics.median(ms["program"]), statistics.median(ms["floor"]),
                 ratio, "ms", "<=", LIMIT, series="windows", size_mb=image_mb)
        for name in templates:
            if name not in ("program", "floor"):
                rows.add("windows %d MB, %s" % (image_mb, name), statistics.median(ms[name]),
                         statistics.median(ms["floor"]), [p / f for p, f in zip(ms[name], ms["floor"])], "ms")
        if image_mb != DETAIL_MB:
            shutil.rmtree(work, ignore_errors=True)
            continue
        rows.add("windows peak working set %d MB" % image_mb, statistics.median(peak["program"]),
                 statistics.median(peak["floor"]), [p / f for p, f in zip(peak["program"], peak["floor"])], "MB")
        # One more session, traced: each program once.
        once = list(templates)
        starts = session_again(work, ready, packages, once, debug="+server")[0]
        with open(os.path.join(work, "trace.txt"), errors="replace") as f:
            counts = requests_by_pid(f)
        requests = {name: counts.get(int(st[3]), 0) for name, st in zip(once, starts)}
        if not a.keep_trace:
            os.remove(os.path.join(work, "trace.txt"))
        for name in templates:
            print("  %-10s %d wineserver requests" % (name, requests[name]))
        rows.add("windows wineserver requests (one run) %d MB" % image_mb, requests["program"], requests["floor"],
                 [requests["program"] / max(1, requests["floor"])], exact=True)
        for name in templates:
            if name not in ("program", "floor"):
                rows.add("windows wineserver requests, %s" % name, requests[name], requests["floor"],
                         [requests[name] / max(1, requests["floor"])], exact=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
