"""DOS figures, measured inside one DOSBox session by the BIOS tick count and
the timer's count within the tick (emulated time: the host's speed does not
enter).

1. Unpacking time of a package the size of the shipped one (DOS tools and
   image blocks of about 400 KB and 740 KB compressed, a 2 MB image), from
   the program's start to the flash utility's start: the DOS program (its
   test build, which finds the identity that PLANT puts in), a naive scan
   (a seek and a 12-byte read at every offset) and the lower bound (one pass
   in order, inflating both streams straight into files, plus the filler).
2. The largest free memory block the flash utility sees when the program
   starts it, against the same utility started from the DOS prompt.

usage: bench_dos.py WORKDIR
"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import pkgblocks  # noqa: E402

BIN = os.path.join(REPO, "build", "bin")
TIMER_HZ = 1193182                # timer units a second; 65536 make a tick
NEW_ID = "$QK$B2$A04$122109$D1$Orvel Tower 440$0000"
REPEAT = 7                        # runs of each program; the median is shown


def make_inputs(work):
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
    # 2 MB that deflate to about 740 KB: noise and runs, block by block.
    image = bytearray()
    while len(image) < 2 * 1024 * 1024:
        image += rnd.randbytes(1450) + bytes(2646)
    with open(os.path.join(work, "A04.BIN"), "wb") as f:
        f.write(image[: 2 * 1024 * 1024])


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
    shutil.rmtree(work, ignore_errors=True)
    run = os.path.join(work, "run")
    os.makedirs(run)
    make_inputs(work)
    pkg = build(work, run)
    size, blocks = streams(pkg)
    for name in ("PLANT.EXE", "TICKS.EXE", "LOWER.EXE", "NAIVE.EXE", "FLASHSTB.EXE"):
        shutil.copyfile(os.path.join(BIN, name), os.path.join(run, name))
    with open(os.path.join(run, "ID.BIN"), "wb") as f:
        f.write(b"$QK$B2$A03$122109$D1$Orvel Tower 440$\x34\x12\x00\x00")
    with open(os.path.join(run, "N.TXT"), "wb") as f:
        f.write(b"n")
    print(f"package {size} bytes: DOS tools block {blocks['dos'][0]} and image block "
          f"{blocks['bin'][0]} bytes compressed, image {len(blocks['bin'][1])} bytes merged")
    # The second session's slower emulated CPU shows how much of the excess
    # over the lower bound is CPU work.
    for cycles, naive_too in ((300000, True), (30000, False)):
        measure(run, blocks, cycles, naive_too)


def measure(run, blocks, cycles, naive_too):
    for name in os.listdir(run):
        if name.upper() in ("TA.TXT", "TB.TXT", "FLASHLOG.TXT"):
            os.remove(os.path.join(run, name))
    lines = ["PLANT ID.BIN 2123", "set MEVER=6.0.0.1100", "FLASHSTB.EXE prompt"]
    lines += ["TICKS >>TA.TXT", "UPDATE.EXE <N.TXT >OUT.TXT"] * REPEAT
    lines += ["TICKS >>TB.TXT", "LOWER UPDATE.EXE"] * REPEAT + ["TICKS >>TB.TXT"]
    if naive_too:
        lines += ["NAIVE UPDATE.EXE", "TICKS >>TB.TXT"]
    subprocess.run([os.path.join(REPO, "scripts", "dosbox-run.sh"), "-t", "600", "-c", str(cycles),
                    run, *lines], check=True, capture_output=True)

    def fine(tick, count):
        return int(tick) * 65536 + int(count)

    def times(name):
        with open(os.path.join(run, name)) as f:
            return [fine(*line.split()) for line in f.read().splitlines() if line.strip()]

    with open(os.path.join(run, "FLASHLOG.TXT")) as f:
        log = f.read().replace("\r\n", "\n")
    records = re.findall(r"tail=\[(.*)\]\nfree=(\d+)\n(?:image=.*\n)?ticks=(\d+) (\d+)", log)
    prompt = next(r for r in records if r[0] == " prompt")
    flashes = [r for r in records if "/P /B /ICLC" in r[0]]
    flash = flashes[0]
    ta, tb = times("TA.TXT"), times("TB.TXT")
    ours = [fine(r[2], r[3]) - t for r, t in zip(flashes, ta)]
    lower = [tb[i + 1] - tb[i] for i in range(REPEAT)]
    naive = [tb[REPEAT + 1] - tb[REPEAT]] if naive_too else None
    if len(ours) != REPEAT:
        sys.exit(f"the flash utility started {len(ours)} times, not {REPEAT}")
    for name, (_, payload) in blocks.items():
        with open(os.path.join(run, f"L_{name.upper()}.DAT"), "rb") as f:
            if f.read() != payload:
                sys.exit(f"LOWER inflated the {name} stream wrongly")

    print(f"cycles {cycles}: program start to flash utility start (median of {REPEAT} runs"
          f"{', naive once' if naive_too else ''}; min-max of the runs):")
    base = statistics.median(lower)
    for name, runs in (("lower bound", lower), ("FLASHDOS (test build)", ours), ("naive scan", naive)):
        if runs is not None:
            t = statistics.median(runs)
            print(f"  {name:24s} {t / TIMER_HZ:8.3f} s   {t / base:6.2f} x lower bound"
                  f"   ({min(runs) / TIMER_HZ:.3f}-{max(runs) / TIMER_HZ:.3f} s)")
    ratio_ours = statistics.median(ours) / base
    print(f"  target: FLASHDOS within 1.50 x lower bound: {'met' if ratio_ours <= 1.5 else 'NOT met'}")
    ratio = int(flash[1]) / int(prompt[1])
    print(f"largest free block for the flash utility: {flash[1]} bytes started by FLASHDOS, "
          f"{prompt[1]} from the prompt: {ratio:.1%} (target 90%: {'met' if ratio >= 0.9 else 'NOT met'})")


if __name__ == "__main__":
    main()
