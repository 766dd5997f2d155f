"""rows.py -- the rows of the `make bench` table: each benchmark adds its
rows (a figure, its floor, the ratio of each run measured side by side and
a target) to the file BENCH_ROWS names; bench/table.py prints them and
plots each row's ratio against its size.

A verdict holds only when the ratios say it with confidence: the median's
95 % interval (by order statistics) lies wholly on one side of the limit.
Rounds are added until it does or the round limit is reached; then the
row says "unsure" rather than guess."""
import json
import os
import random
import statistics

MIN_ROUNDS = 6      # the fewest runs whose median interval is 95 % or more
MAX_ROUNDS = 31     # the round limit of an adaptive row


def mixed(rnd, size, random_share):
    """Payload bytes for the benches: they deflate to about `random_share`
    of their size."""
    out = bytearray()
    text = b"flashpack tool data 0123456789 " * 200
    n = int(4096 * random_share)
    while len(out) < size:
        out += rnd.randbytes(n) + text[: 4096 - n]
    return bytes(out[:size])


def rounds(default):
    """Rounds to run: BENCH_ROUNDS when set (a quick try), else `default`."""
    return max(1, int(os.environ.get("BENCH_ROUNDS", default)))


def round_limit(default=MAX_ROUNDS):
    """The most rounds an adaptive row takes: BENCH_ROUNDS caps it."""
    cap = os.environ.get("BENCH_ROUNDS")
    return max(1, min(default, int(cap))) if cap else default


def lesser(a, b, greater=()):
    """Of two runs' figures (tuples alike), the lesser of each; the greater
    where its place is in `greater` (a peak).  Load on the machine only
    adds time, so a round keeps the better of its two runs."""
    return tuple(max(x, y) if i in greater else min(x, y) for i, (x, y) in enumerate(zip(a, b)))


def median_interval(ratios):
    """(low, high): the median's interval of at least 95 % confidence from
    order statistics, or None with too few runs for one."""
    q = sorted(ratios)
    n = len(q)
    if n < MIN_ROUNDS:
        return None
    # The largest k with P(Binomial(n, 1/2) < k) <= 2.5 %.
    k, below, c = 0, 0.0, 1.0
    for j in range(n + 1):
        p = c / 2.0 ** n
        if below + p > 0.025:
            k = j
            break
        below += p
        c = c * (n - j) / (j + 1)
    k = max(k, 1)
    return q[k - 1], q[n - k]


def verdict(ratios, target, limit, exact=False):
    """"met", "not met" or "unsure" for a row with a target, else "".  An
    exact row (a figure the machine's load does not move: memory, counts)
    is judged by its median."""
    if not target:
        return ""
    m = statistics.median(ratios)
    ci = (m, m) if exact else median_interval(ratios)
    if ci is None:
        return "unsure"
    lo, hi = ci
    if target == "<=":
        return "met" if hi <= limit else "not met" if lo > limit else "unsure"
    return "met" if lo >= limit else "not met" if hi < limit else "unsure"


def adaptive(pair, target, limit, seed=0, limit_rounds=None):
    """Runs rounds of (figure, floor) until the verdict holds or the round
    limit: each round calls pair(first) with the two in a shuffled order
    (first: "figure" or "floor") and takes its (figure, floor).  Returns the
    figures, the floors and the ratios."""
    rnd = random.Random(seed)
    most = limit_rounds or round_limit()
    figures, floors, ratios = [], [], []
    while len(ratios) < most:
        a, b = pair(rnd.choice(("figure", "floor")))
        figures.append(a)
        floors.append(b)
        ratios.append(a / b)
        if len(ratios) >= MIN_ROUNDS and verdict(ratios, target, limit) != "unsure":
            break
    return figures, floors, ratios


def add(name, figure, floor, ratios, unit="", target=None, limit=None, series=None, size_mb=None, exact=False):
    """One row; target "<=" or ">=" with `limit`, or None for information.
    figure and floor are the medians of what the ratios were taken from.
    series and size_mb place the row on the plot (one line a series)."""
    row = {"row": name, "figure": figure, "floor": floor, "unit": unit, "ratios": list(ratios),
           "target": target, "limit": limit, "series": series, "size_mb": size_mb, "exact": exact}
    path = os.environ.get("BENCH_ROWS")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(row) + "\n")
    r = row["ratios"]
    print("  %s: %s against %s, ratio %.3f (%.3f-%.3f, %d runs) %s" % (
        name, fmt(figure, unit), fmt(floor, unit), statistics.median(r), min(r), max(r), len(r),
        verdict(r, target, limit, exact)), flush=True)


def fmt(v, unit):
    if isinstance(v, str):
        return v
    return ("%.0f" % v if abs(v) >= 100 else "%.3g" % v) + (" " + unit if unit else "")
