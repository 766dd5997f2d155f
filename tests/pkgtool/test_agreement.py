#!/usr/bin/env python3
"""verify against the front ends that really run: seeded damage.

A sound package is built with the real front ends; a seeded set of damages
(tests/support/damaged.py random_damages: one-byte flips in every region,
lengths off by one, truncations, duplicated blocks; the PE checksum fixed
after each) goes through `pkgtool verify` and through the DOS program: its
host build for every case, the real FLASHDOS.EXE in DOSBox for a sample.
A front end "runs" a case when it ends as it ends on the sound package
(exit code, console text, files left); where the damage changed what the
package asks (its record or its payloads' entries, as inspect reads them),
it runs when it ends in time, by a code of its own, leaving nothing.

Faults: verify calls a case sound and a front end fails on it; verify
refuses a case every front end run ran, unless the reason is one of the
safety margins README names (MARGINS below).

    test_agreement.py                 the suite's sample
    AGREEMENT_CASES=500 AGREEMENT_DOSBOX=500 test_agreement.py -v
                                      a large run; its figures are printed
(FLASHPACK_BIN from the environment; AGREEMENT_SEED picks another set.)
"""
import contextlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import unittest
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import damaged  # noqa: E402
import dosbox  # noqa: E402

BIN = os.path.abspath(os.environ.get("FLASHPACK_BIN", os.path.join(HERE, "..", "..", "build", "bin")))
CASES = int(os.environ.get("AGREEMENT_CASES", "120"))
DOSBOX_CASES = int(os.environ.get("AGREEMENT_DOSBOX", "12"))
WINE_CASES = int(os.environ.get("AGREEMENT_WINE", "3"))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_WORK = os.environ.get("AGREEMENT_WINE_WORK", os.path.join(BIN, "..", "host", "winetest"))
SEED = int(os.environ.get("AGREEMENT_SEED", "2026"))

# verify's refusals that README names as deliberate margins: what it
# refuses though a front end may run it.
MARGINS = (
    "is none of the front ends pkgtool knows",      # a changed byte of a front end, run or not
    "occurs 2 times",                               # a marker twice, where the DOS scan never looks
    "bytes behind the stream's end",                # trailing bytes after a stream
    "PE checksum",                                  # neither front end checks it
    "option record: length field",                  # the record's length field is 1452, as its room
    "is not the block its marker starts",           # a length field and a resource size that disagree
    "more than a page of 512 bytes holds",          # DOS header margins (README: DOS loaders differ)
    "its header gives an image of",
)


def margin(faults):
    return any(m in f for f in faults for m in MARGINS)


def pkgtool(*args):
    return subprocess.run(["timeout", "-k", "5", "120", os.path.join(BIN, "pkgtool"), *args],
                          capture_output=True, text=True)


def verdict(path):
    """(sound, faults) of verify --json."""
    r = pkgtool("verify", "--json", path)
    if r.returncode not in (0, 1):
        return False, ["verify ended with %d: %s" % (r.returncode, r.stderr.strip())]
    if not r.stdout.strip():
        return False, [r.stderr.strip()]     # no package at all
    d = json.loads(r.stdout)
    return d["sound"], d["faults"]


def asks(path):
    """What the package asks of the front ends, as inspect reads it: the
    record and each payload's entries; None when inspect can not tell."""
    r = pkgtool("inspect", "--json", path)
    try:
        d = json.loads(r.stdout)
    except ValueError:
        return None
    entries = [[(e.get("name"), e.get("size"), e.get("checksum")) for e in p.get("entries", [])]
               for p in d.get("payloads", [])]
    return json.dumps([d.get("record"), entries], sort_keys=True)


def host_run(tmp, data):
    """The DOS program's host build with the package as its own file:
    (exit code, console text, files left); the code is "hang" when it
    outlived its time, "wrote its own file" when it did."""
    r = damaged.run_dos_host(BIN, tmp, data, timeout=60)
    code = "hang" if r["code"] is None else r["code"] if r["untouched"] else "wrote its own file"
    return (code, r["text"], tuple(sorted(r["left"])))


def dosbox_run(data):
    """The real DOS program in DOSBox: (exit code, console text, files left)."""
    folder = dosbox.Folder()
    try:
        folder.add("UPDATE.EXE", data)
        try:
            rc = folder.run("UPDATE.EXE >OUT.TXT", timeout=40)
        except AssertionError:
            return ("hang", "", ())
        out = folder.read("OUT.TXT") or ""
        left = tuple(n for n in folder.names() if n not in ("OUT.TXT", "UPDATE.EXE"))
        if folder.read("UPDATE.EXE", text=False) != data:
            rc = "wrote its own file"
        return (rc, out, left)
    finally:
        folder.cleanup()


# The DOS program has unpacked and checked the image when it says this.
UNPACKED = "Begin to check BIOS bin file."


def runs(outcome, base, same_asks):
    """Whether the DOS program ran the case: as it ran the sound package,
    or, for a package that asks something else, through its unpacking and
    image check to an end of its own, leaving what it left."""
    if same_asks:
        return outcome == base
    return outcome[0] in (0, 1) and outcome[2] == base[2] and UNPACKED in outcome[1]


def wine_runs(root, work, label_data):
    """The Windows program under Wine on a damaged package: the Wine suite's
    plain flash run (wine_case.py) with the damage applied to its package,
    held to that run's every expectation.  (runs, verify's verdict)."""
    sys.path.insert(0, os.path.join(HERE, "..", "win"))
    import wine_case  # noqa: E402
    seed, _ = label_data
    got = {}

    def patch(ctx, pkg):
        with open(pkg, "rb") as f:
            label, data = damaged.random_damage(f.read(), random.Random(seed))
        with open(pkg, "wb") as f:
            f.write(data)
        got["label"], got["verdict"] = label, verdict(pkg)
        got["same"] = asks(pkg) == asks(pkg + ".sound")
        with open(pkg + ".sound", "rb") as f:
            sound = f.read()
        got["host"] = runs(host_run(ctx.dir, data), host_run(ctx.dir, sound), got["same"])

    def keep_sound(ctx, pkg):
        shutil.copy(pkg, pkg + ".sound")
        patch(ctx, pkg)
    name = "agreement_%d" % seed
    wine_case.CASES[name] = wine_case.case(option=0x0, control=wine_case.flasher_control(1, 0), result="0",
                                           cmd=wine_case.expect_cmd("6.0.0.1126", 0x0), patch=keep_sound)
    out = io.StringIO()
    with contextlib.redirect_stdout(out), warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        rc = wine_case.run(name, "x64", root, work)
    # A damaged run leaves its folder (the prefix copy) for a look: not here.
    shutil.rmtree(os.path.join(work, "%s-x64-%d" % (name, os.getpid())), ignore_errors=True)
    del wine_case.CASES[name]
    return rc == 0, got, out.getvalue()


class Agreement(damaged.WithBase, unittest.TestCase):
    BIN = BIN

    def test_verify_agrees_with_the_front_ends(self):
        base_path = self.write("base.exe", self.base)
        self.assertEqual(verdict(base_path), (True, []))
        base_host = host_run(self.tmp, self.base)
        base_box = dosbox_run(self.base) if DOSBOX_CASES else None
        base_asks = asks(base_path)
        cases = damaged.random_damages(self.base, SEED, CASES)
        in_box = set(random.Random(SEED).sample(range(len(cases)), min(DOSBOX_CASES, len(cases))))
        sound_fails, refused_runs, margins, dos_runs = [], [], [], []
        for i, (label, data) in enumerate(cases):
            path = self.write("case.exe", data)
            sound, faults = verdict(path)
            same = asks(path) == base_asks
            results = {"host": runs(host_run(self.tmp, data), base_host, same)}
            if i in in_box:
                results["DOSBox"] = runs(dosbox_run(data), base_box, same)
            failed = [k for k, ok in results.items() if not ok]
            what = "case %d (%s)" % (i, label)
            if sound and failed:
                sound_fails.append("%s: sound, fails in %s" % (what, ", ".join(failed)))
            elif not sound and not failed:
                # The Windows program did not run it: only the DOS side is known.
                dos_runs.append("%s: refused (%s), the DOS program runs it (%s)" % (
                    what, "; ".join(faults), ", ".join(results)))
        # The Windows program: damages of the Wine suite's own package, each
        # also through the DOS program's host build; these cases alone have
        # been through both front ends.
        for k in range(WINE_CASES):
            ok, got, log = wine_runs(ROOT, WINE_WORK, (SEED * 1000 + k, None))
            sound, faults = got["verdict"]
            what = "Wine case %d (%s)" % (k, got["label"])
            # Wine is held to the plain run's expectations: only where the
            # damage left what the package asks as it was.
            judged = (("Wine", ok), ("host", got["host"])) if got["same"] else (("host", got["host"]),)
            failed = [n for n, good in judged if not good]
            if sound and failed:
                sound_fails.append("%s: sound, fails in %s\n%s" % (what, ", ".join(failed), log))
            elif not sound and not failed and not got["same"]:
                dos_runs.append("%s: refused (%s), the DOS program runs it" % (what, "; ".join(faults)))
            elif not sound and not failed:
                (margins if margin(faults) else refused_runs).append("%s: refused (%s), runs in Wine and host" % (
                    what, "; ".join(faults)))
        print("\n%d cases (seed %d; host DOS build, %d in DOSBox) and %d under Wine and the host DOS build:\n"
              "  sound but fails %d, refused but runs %d (and %d more refused by a margin README names)\n"
              "  %d more refused that the DOS program runs (the Windows program not run on them)" % (
                  len(cases), SEED, len(in_box), WINE_CASES, len(sound_fails), len(refused_runs), len(margins),
                  len(dos_runs)))
        for line in sound_fails + refused_runs:
            print("  " + line)
        if os.environ.get("AGREEMENT_VERBOSE"):
            for line in margins + dos_runs:
                print("  " + line)
        self.assertEqual(sound_fails, [])
        self.assertEqual(refused_runs, [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
