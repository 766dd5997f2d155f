#!/usr/bin/env python3
"""pkgtool verify on hostile and large packages: wall time and peak memory.

usage: bench_hostile.py WORKDIR [OTHER_PKGTOOL]

Each case is made here (the damages of tests/support/damaged.py on small
packages built by pkgtool); `pkgtool verify` runs under /usr/bin/time, in
at most 4 GB of address space and 120 s.  With OTHER_PKGTOOL (an older
build, say) the same files go through it too, side by side.
"""
import os
import shutil
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
sys.path.insert(0, os.path.join(REPO, "tests", "fuzz"))
import damaged  # noqa: E402
import seeds_pkg  # noqa: E402

PKGTOOL = os.path.join(REPO, "build", "bin", "pkgtool")


def zeros_stream(size):
    """A zlib stream (1 KB window) of `size` zero bytes, made by repeating
    the blocks of one MB of zeros; the Adler-32 of n zeros is known."""
    c = zlib.compressobj(9, zlib.DEFLATED, 10)
    first = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_SYNC_FLUSH)
    again = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_SYNC_FLUSH)
    last = c.compress(bytes(size % (1 << 20))) + c.flush()
    adler = (size % 65521) << 16 | 1
    return first + again * (size // (1 << 20) - 1) + last[:-4] + adler.to_bytes(4, "big")


def image_bomb(pe, size):
    """The image payload replaced by one entry of `size` zeros."""
    entry = damaged.entry(b"A04.BIN", b"")
    entry["size"] = size
    head = damaged.make_payload([entry], fix=False)
    c = zlib.compressobj(9, zlib.DEFLATED, 10)
    first = c.compress(head + bytes((1 << 20) - len(head))) + c.flush(zlib.Z_SYNC_FLUSH)
    again = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_SYNC_FLUSH)
    total = len(head) + size
    last = c.compress(bytes(total % (1 << 20))) + c.flush()
    a = zlib.adler32(head + bytes((1 << 20) - len(head)))
    # Adler-32 of the rest (zeros): a stays, b grows by a for each zero.
    rest = total - (1 << 20)
    s1, s2 = a & 0xFFFF, a >> 16
    s2 = (s2 + s1 * rest) % 65521
    stream = first + again * (total // (1 << 20) - 1) + last[:-4] + ((s2 << 16) | s1).to_bytes(4, "big")
    return damaged.set_body(pe, 2002, stream)


def package(work, name, win_files, image_size):
    """Built with the real front ends, so that a case called sound is one
    verify finds sound."""
    bindir = os.path.dirname(PKGTOOL)
    return seeds_pkg.package(PKGTOOL, work, name, {"AFUDOS.EXE": b"MZ flash", "MEINFO.EXE": b"MZ me"},
                             dict(win_files, **{"MEInfoWin.exe": b"MZ me"}), os.urandom(image_size),
                             front_ends=(os.path.join(bindir, "flashpack-win.exe"),
                                         os.path.join(bindir, "FLASHDOS.EXE")))


def cases(work):
    small = package(work, "small", {"FLASHWIN.EXE": b"MZ win"}, 64)
    big = package(work, "big", {"FLASHWIN.EXE": b"MZ win"}, 240 << 10)
    roomy = package(work, "roomy", {"FLASHWIN.EXE": b"MZ win"}, 1200 << 10)
    tools = {"FLASHWIN.EXE": b"MZ win"}
    tools.update({"T%05d.DLL" % i: b"%d" % i for i in range(10000)})
    ten = package(work, "ten", tools, 64)
    tools.update({"T%05d.DLL" % i: b"%d" % i for i in range(10000, 20000)})
    twenty = package(work, "twenty", tools, 64)
    return [
        ("sound package", small),
        ("10,000 Windows tools (sound)", ten),
        ("20,000 Windows tools (sound)", twenty),
        ("6,000 sections claiming the whole file", damaged.many_sections(6000)(big)),
        ("20,000 sections claiming the whole file", damaged.many_sections(20000)(big)),
        ("500 x 500 resource entries, one 16 KB leaf", damaged.shared_resource_tree(500, 16384)(small)),
        ("1000 x 1000 resource entries, one 16 KB leaf", damaged.shared_resource_tree(1000, 16384)(small)),
        ("image inflating to 1 GB (sound)", image_bomb(roomy, 1 << 30)),
    ]


def verify(tool, path):
    r = subprocess.run(["prlimit", "--as=%d" % (4 << 30), "timeout", "-k", "5", "120", "/usr/bin/time",
                        "-f", "TIME %e %M", tool, "verify", path], capture_output=True, text=True)
    line = [l for l in r.stderr.splitlines() if l.startswith("TIME ")]
    t, kb = line[-1].split()[1:] if line else ("?", "0")
    verdict = {0: "sound", 1: "unsound"}.get(r.returncode, "exit %d" % r.returncode)
    if r.returncode == 124:
        verdict = "over 120 s"
    return "%7s s %7.0f MB  %s" % (t, int(kb) / 1024, verdict)


def main():
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "bench-hostile")
    other = sys.argv[2] if len(sys.argv) > 2 else None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("%-46s %9s  %-32s %s" % ("pkgtool verify", "bytes", "this build", other or ""))
    for name, data in cases(work):
        path = os.path.join(work, "case.exe")
        with open(path, "wb") as f:
            f.write(data)
        print("%-46s %9d  %-32s %s" % (name, len(data), verify(PKGTOOL, path), verify(other, path) if other else ""),
              flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
