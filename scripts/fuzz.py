#!/usr/bin/env python3
"""Runs every fuzz target for a bounded time on all cores and prints, per
target, the inputs run, the coverage reached and what was found.

usage: fuzz.py TARGETS_TXT SECONDS JOBS OUTDIR [NAME...]

TARGETS_TXT is build/host/fuzz/tests/fuzz/targets.txt (name|program|max_len|seed
command).  Each target runs in libFuzzer's fork mode with JOBS workers for
SECONDS; its corpus grows in OUTDIR/corpus/NAME from run to run, starting
from fresh seeds and the target's regression inputs (tests/fuzz/regress/);
whatever crashes, hangs or runs out of memory lands in OUTDIR/findings/NAME/.
Exit status 1 when this run found anything.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REGRESS = os.path.join(os.path.dirname(HERE), "tests", "fuzz", "regress")
STATUS = re.compile(r"^#(\d+): cov: (\d+) ft: (\d+) corp: (\d+) exec/s:? (\d+) "
                    r"oom/timeout/crash: (\d+)/(\d+)/(\d+) time: (\d+)s")


def run_target(name, exe, max_len, seeds, seconds, jobs, out):
    corpus = os.path.join(out, "corpus", name)
    seed_dir = os.path.join(out, "seeds", name)
    findings = os.path.join(out, "findings", name)
    shutil.rmtree(seed_dir, ignore_errors=True)
    for d in (corpus, seed_dir, findings):
        os.makedirs(d, exist_ok=True)
    subprocess.run(seeds.split() + [seed_dir], check=True, stdout=subprocess.DEVNULL)
    inputs = [corpus, seed_dir]
    if os.path.isdir(os.path.join(REGRESS, name)):
        inputs.append(os.path.join(REGRESS, name))
    cmd = [exe, "-fork=%d" % jobs, "-max_total_time=%d" % seconds, "-max_len=%s" % max_len,
           "-timeout=30", "-rss_limit_mb=2560", "-ignore_crashes=1", "-ignore_timeouts=1", "-ignore_ooms=1",
           "-artifact_prefix=" + findings + "/"] + inputs
    before = set(os.listdir(findings))
    log_path = os.path.join(out, name + ".log")
    # Scratch files of the targets that write, in memory when there is a
    # tmpfs (the DOS target gives each input at most 16 MB); a killed worker
    # leaves its own, and the folder goes after the run.
    shm = "/dev/shm"
    scratch = (tempfile.mkdtemp(prefix="fpfuzz-%s-" % name, dir=shm) if os.access(shm, os.W_OK)
               else os.path.join(out, "tmp", name))
    os.makedirs(scratch, exist_ok=True)
    start = time.time()
    with open(log_path, "w") as log:
        # The bound leaves room for the workers to finish their last job.
        subprocess.run(["timeout", "-k", "30", str(seconds + 180)] + cmd, stdout=log, stderr=subprocess.STDOUT,
                       cwd=out, env=dict(os.environ, TMPDIR=scratch))
    shutil.rmtree(scratch, ignore_errors=True)
    last = None
    with open(log_path, errors="replace") as log:
        for line in log:
            m = STATUS.match(line)
            if m:
                last = m
    found = sorted(set(os.listdir(findings)) - before)
    row = {"name": name, "seconds": time.time() - start, "found": found}
    if last:
        row.update(execs=int(last.group(1)), cov=int(last.group(2)), ft=int(last.group(3)),
                   corpus=int(last.group(4)), rate=int(last.group(5)), ooms=int(last.group(6)),
                   timeouts=int(last.group(7)), crashes=int(last.group(8)))
    return row


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    targets_txt, seconds, jobs, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), os.path.abspath(sys.argv[4])
    only = set(sys.argv[5:])
    rows = []
    with open(targets_txt) as f:
        targets = [line.strip().split("|") for line in f if line.strip()]
    for name, exe, max_len, seeds in targets:
        if only and name not in only:
            continue
        print("fuzz %s: %d s on %d workers ..." % (name, seconds, jobs), flush=True)
        row = run_target(name, exe, max_len, seeds, seconds, jobs, out)
        rows.append(row)
        print("  %s" % summary(row), flush=True)
    print("\n%-18s %12s %9s %6s %7s %7s  %s" % ("target", "execs", "exec/s", "cov", "ft", "corpus",
                                                "findings (crash/timeout/oom, files)"))
    bad = False
    for r in rows:
        if "execs" not in r:
            print("%-18s %12s  (no status line: see %s.log)" % (r["name"], "?", r["name"]))
            bad = True
            continue
        print("%-18s %12d %9d %6d %7d %7d  %d/%d/%d, %d%s" % (
            r["name"], r["execs"], r["execs"] / max(r["seconds"], 1), r["cov"], r["ft"], r["corpus"],
            r["crashes"], r["timeouts"], r["ooms"], len(r["found"]),
            (" in " + os.path.join(out, "findings", r["name"])) if r["found"] else ""))
        bad |= bool(r["found"]) or r["crashes"] + r["timeouts"] + r["ooms"] > 0
    return 1 if bad else 0


def summary(r):
    if "execs" not in r:
        return "no status line"
    return "%d execs, cov %d, ft %d, corpus %d, findings %d" % (r["execs"], r["cov"], r["ft"], r["corpus"],
                                                               len(r["found"]))


if __name__ == "__main__":
    sys.exit(main())
