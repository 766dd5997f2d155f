"""rows.py -- the rows of the `make bench` table: each benchmark adds its
rows (a figure, its floor, the ratio of each run measured side by side and
a target) to the file BENCH_ROWS names; bench/table.py prints them."""
import json
import os
import statistics


def mixed(rnd, size, random_share):
    """Payload bytes for the benches: they deflate to about `random_share`
    of their size."""
    out = bytearray()
    text = b"flashpack tool data 0123456789 " * 200
    while len(out) < size:
        n = int(4096 * random_share)
        out += rnd.randbytes(n) + text[: 4096 - n]
    return bytes(out[:size])


def rounds(default):
    """Rounds to run: BENCH_ROUNDS when set (a quick try), else `default`."""
    return max(1, int(os.environ.get("BENCH_ROUNDS", default)))


def add(name, figure, floor, ratios, unit="", target=None, limit=None):
    """One row; target "<=" or ">=" with `limit`, or None for information.
    figure and floor are the medians of what the ratios were taken from."""
    row = {"row": name, "figure": figure, "floor": floor, "unit": unit, "ratios": list(ratios),
           "target": target, "limit": limit}
    path = os.environ.get("BENCH_ROWS")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(row) + "\n")
    r = row["ratios"]
    print("  %s: %s against %s, ratio %.3f (%.3f-%.3f, %d runs)" % (
        name, fmt(figure, unit), fmt(floor, unit), statistics.median(r), min(r), max(r), len(r)))


def fmt(v, unit):
    if isinstance(v, str):
        return v
    return ("%.0f" % v if abs(v) >= 100 else "%.3g" % v) + (" " + unit if unit else "")
