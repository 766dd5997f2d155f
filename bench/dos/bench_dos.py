"""DOS figures, measured inside one DOSBox session per package by the BIOS
tick count and the timer's count within the tick (emulated time: the host's
speed does not enter).

1. Unpacking time, from the program's start to the flash utility's start,
   of packages with images of 1, 8 and 32 MB (DOS tools block of about
   400 KB compressed; the image deflates to about 37%): the DOS program (its
   test build, which finds the identity that PLANT puts in) against its
   fair floor (LOWER, bench/dos/lower.cpp: the work the program must do,
   each step the cheapest way DOS allows: the filler; one pass in order up
   to the last of the three blocks it needs, each stream written as it
   passes to its work file ("dosexe.dat", "bin.dat"); the work file
   inflated file to file through the engine's two 4 KB pieces; the merged
   payload ("udosexe.dat", "ubin.dat") read back and split into its files;
   the work files removed; the image read back and summed; the ME tool run
   into "MeVer.txt", the 10 ms wait, the report read; the bulk in DOS calls
   of 61,440 bytes, no seeks).  The floor runs in a folder of its own (L),
   emptied of its files before each of its runs, as the program's run leaves
   its own folder.  Each round runs the two in a shuffled order; a round's
   ratio is the program's time over the floor's.  Rounds come in sessions of a few
   until the verdict holds or the round limit (bench/rows.py).
2. The largest free memory block the flash utility sees when the program
   starts it, against the same utility started from the DOS prompt.

usage: bench_dos.py WORKDIR
"""
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import pkgblocks  # noqa: E402

sys.path.insert(0, os.path.join(REPO, "bench"))
import rows  # noqa: E402

BIN = os.path.join(REPO, "build", "bin")
TIMER_HZ = 1193182                # timer units a second; 65536 make a tick
NEW_ID = "$QK$B2$A04$122109$D1$Orvel Tower 440$0000"
SIZES_MB = (1, 8, 32)
LIMIT = 1.3


def make_inputs(work, image_mb):
    rnd = random.Random(11)
    dos_tools, win_tools = os.path.join(work, "dos"), os.path.join(work, "win")
    os.makedirs(dos_tools)
    os.makedirs(win_tools)
    # The flash stand-in with an overlay of noise: DOS loads only its image.
    with open(os.path.join(BIN, "FLASHSTB.EXE"), "rb") as f:
        stub = f.read()
    with open(os.path.join(dos_tools, "AFUDOS.exe"), "wb") as f:
        f.write(stub + rnd.randbytes(400_000))
    shutil.copyfile(os.path.join(BIN, "METOOL.EXE"), os.path.join(dos_tools, "MEInfo.exe"))
    with open(os.path.join(win_tools, "VUD.exe"), "wb") as f:
        f.write(rnd.randbytes(1_600_000))
    # Noise and runs, block by block: about 740 KB a 2 MB image.
    image = bytearray()
    while len(image) < image_mb << 20:
        image += rnd.randbytes(1450) + bytes(2646)
    with open(os.path.join(work, "A04.BIN"), "wb") as f:
        f.write(image[: image_mb << 20])


def build(work, run):
    pkg = os.path.join(run, "UPDATE.EXE")
    subprocess.run([os.path.join(BIN, "pkgtool"), "build", "-o", pkg,
                    "--dos-stub", os.path.join(BIN, "FLASHTST.EXE"),
                    "--template", os.path.join(BIN, "flashpack-win.exe"),
                    "--win-tools", os.path.join(work, "win"), "--dos-tools", os.path.join(work, "dos"),
                    "--image", os.path.join(work, "A04.BIN"), "--flasher", "VUD.exe",
                    "--dos-flasher", "AFUDOS.exe", "--bios-info", NEW_ID,
                    "--me-version", "6.0.0.1200", "--option", "0x7"],
                   check=True, capture_output=True)
    return pkg


def entries(merged):
    """(name, bytes) of each file of a merged payload."""
    count, = struct.unpack_from("<I", merged)
    at, out = 4 + 300 * count, []
    for i in range(count):
        size, = struct.unpack_from("<I", merged, 4 + 300 * i + 36)
        name = merged[4 + 300 * i + 40:4 + 300 * i + 300].split(b"\0")[0].decode()
        out.append((name, merged[at:at + size]))
        at += size
    return out


def streams(pkg):
    """Compressed sizes and inflated payloads of the DOS and image blocks."""
    with open(pkg, "rb") as f:
        data = f.read()
    out = {}
    for bid, name in ((2000, "dos"), (2002, "bin")):
        _, body = pkgblocks.block_body(data, bid)
        out[name] = (len(body), zlib.decompressobj(10).decompress(body))
    return len(data), out


def main():
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "bench-dos")
    most = rows.round_limit()
    print("DOS: up to %d rounds a package, the program and its floor in a shuffled order" % most, flush=True)
    free = None
    for image_mb in SIZES_MB:
        here = os.path.join(work, "%dmb" % image_mb)
        shutil.rmtree(here, ignore_errors=True)
        run = os.path.join(here, "run")
        os.makedirs(os.path.join(run, "L"))
        make_inputs(here, image_mb)
        pkg = build(here, run)
        size, blocks = streams(pkg)
        for name in ("PLANT.EXE", "TICKS.EXE", "LOWER.EXE", "FLASHSTB.EXE"):
            shutil.copyfile(os.path.join(BIN, name), os.path.join(run, name))
        with open(os.path.join(run, "ID.BIN"), "wb") as f:
            f.write(b"$QK$B2$A03$122109$D1$Orvel Tower 440$\x34\x12\x00\x00")
        with open(os.path.join(run, "N.TXT"), "wb") as f:
            f.write(b"n")
        print(f"  {image_mb} MB image: package {size} bytes, DOS tools block {blocks['dos'][0]} and image block "
              f"{blocks['bin'][0]} bytes compressed", flush=True)
        rnd = random.Random(image_mb)
        ours, lower = [], []
        while len(ours) < most:
            k = min(most - len(ours), rows.MIN_ROUNDS if not ours else 3)
            o, l, free = measure(run, blocks, k, rnd)
            ours += o
            lower += l
            if rows.verdict([a / b for a, b in zip(ours, lower)], "<=", LIMIT) != "unsure":
                break
        rows.add("dos %d MB" % image_mb, statistics.median(ours) / TIMER_HZ,
                 statistics.median(lower) / TIMER_HZ, [a / b for a, b in zip(ours, lower)], "s", "<=", LIMIT,
                 series="dos", size_mb=image_mb)
        shutil.rmtree(here, ignore_errors=True)
    flash, prompt = free
    rows.add("DOS free memory for the flash utility", "%d B" % flash, "%d B" % prompt, [flash / prompt],
             "", ">=", 0.9, exact=True)


def measure(run, blocks, n, rnd):
    """The program's and the lower bound's times (timer units) of each
    round, and the largest free block (started by the program, from the
    prompt)."""
    for name in ("T.TXT", "FLASHLOG.TXT"):
        if os.path.exists(os.path.join(run, name)):
            os.remove(os.path.join(run, name))
    lines = ["PLANT ID.BIN 2123", "set MEVER=6.0.0.1100", "FLASHSTB.EXE prompt"]
    files = [name for _, payload in blocks.values() for name, _ in entries(payload)]
    clear = ["if exist L\\%s del L\\%s" % (name, name) for name in files + ["waste.dat", "MeVer.txt"]]
    order = []
    for _ in range(n):
        pair = ["ours", "lower"]
        rnd.shuffle(pair)
        for k in pair:
            order.append(k)
            if k == "ours":
                lines += ["TICKS >>T.TXT", "UPDATE.EXE <N.TXT >OUT.TXT"]
            else:
                lines += clear + ["cd L", "..\\TICKS >>..\\T.TXT", "..\\LOWER ..\\UPDATE.EXE",
                                  "..\\TICKS >>..\\T.TXT", "cd .."]
    subprocess.run([os.path.join(REPO, "scripts", "dosbox-run.sh"), "-t", "900", run, *lines],
                   check=True, capture_output=True)

    def fine(tick, count):
        return int(tick) * 65536 + int(count)

    with open(os.path.join(run, "T.TXT")) as f:
        ticks = [fine(*line.split()) for line in f.read().splitlines() if line.strip()]
    with open(os.path.join(run, "FLASHLOG.TXT")) as f:
        log = f.read().replace("\r\n", "\n")
    records = re.findall(r"tail=\[(.*)\]\n(?:fcb=.*\n)?free=(\d+)\n(?:image=.*\n)?ticks=(\d+) (\d+)", log)
    prompt = next(r for r in records if r[0] == " prompt")
    flashes = [r for r in records if "/P /B /ICLC" in r[0]]
    if len(flashes) != n:
        sys.exit(f"the flash utility started {len(flashes)} times, not {n}")
    # What the floor leaves: the payloads' files, the filler, no work file.
    floor = os.path.join(run, "L")
    for _, payload in blocks.values():
        for name, data in entries(payload):
            with open(os.path.join(floor, name.upper()), "rb") as f:
                if f.read() != data:
                    sys.exit(f"LOWER wrote {name} wrongly")
    if os.path.getsize(os.path.join(floor, "WASTE.DAT")) != 7_680_000:
        sys.exit("LOWER wrote the filler wrongly")
    if not os.path.exists(os.path.join(floor, "MEVER.TXT")):
        sys.exit("LOWER did not run the ME tool")
    left = set(os.listdir(floor)) & {"DOSEXE.DAT", "UDOSEXE.DAT", "BIN.DAT", "UBIN.DAT"}
    if left:
        sys.exit(f"LOWER left its work files {sorted(left)}")
    ours, lower = [], []
    at = 0
    for k in order:
        if k == "ours":
            r = flashes[len(ours)]
            ours.append(fine(r[2], r[3]) - ticks[at])
            at += 1
        else:
            lower.append(ticks[at + 1] - ticks[at])
            at += 2
    return ours, lower, (int(flashes[0][1]), int(prompt[1]))


if __name__ == "__main__":
    main()
