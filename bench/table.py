#!/usr/bin/env python3
"""table.py ROWS [OUTDIR] -- prints the rows the benchmarks wrote as one
table; with OUTDIR it also writes the table there (table.txt) and, beside
it, a plot of each row's ratio against its size (ratios.svg)."""
import json
import math
import os
import statistics
import sys

from rows import MAX_ROUNDS, fmt, median_interval, verdict


SLOPE_SERIES = ("dos", "windows")   # the front ends: the ratio is not to grow with the image
SLOPE_LIMIT = 1.05


def slopes(rows):
    """For each front end's series, a row of its ratio at the largest size
    over that at the smallest, run by run."""
    out = []
    for name in SLOPE_SERIES:
        rs = sorted((r for r in rows if r.get("series") == name and r.get("size_mb")), key=lambda r: r["size_mb"])
        if len(rs) < 2:
            continue
        a, b = rs[0], rs[-1]
        q = [y / x for x, y in zip(a["ratios"], b["ratios"])]
        out.append({"row": "%s slope %g to %g MB" % (name, a["size_mb"], b["size_mb"]),
                    "figure": statistics.median(b["ratios"]), "floor": statistics.median(a["ratios"]), "unit": "",
                    "ratios": q, "target": "<=", "limit": SLOPE_LIMIT})
    return out


def table(rows):
    head = ("row", "figure", "floor", "ratio (median, min-max, runs)", "95% of median", "target", "verdict")
    lines = []
    for r in rows:
        q = r["ratios"]
        ratio = "%.3f (%.3f-%.3f, %d)" % (statistics.median(q), min(q), max(q), len(q))
        ci = median_interval(q)
        spread = "(exact)" if r.get("exact") else "%.3f-%.3f" % ci if ci else "(too few runs)"
        target = "%s %.2f" % (r["target"], r["limit"]) if r["target"] else "(information)"
        lines.append((r["row"], fmt(r["figure"], r["unit"]), fmt(r["floor"], r["unit"]), ratio, spread, target,
                      verdict(q, r["target"], r["limit"], r.get("exact"))))
    widths = [max(len(x[i]) for x in [head] + lines) for i in range(len(head))]
    out = ["  ".join(c.ljust(w) for c, w in zip(x, widths)).rstrip()
           for x in [head, tuple("-" * w for w in widths)] + lines]
    targets = [x for x in lines if x[6]]
    out.append("%d of %d targets met, %d unsure (a verdict when the median's 95%% interval is wholly on one side; "
               "at most %d rounds)" % (sum(x[6] == "met" for x in targets), len(targets),
                                        sum(x[6] == "unsure" for x in targets), MAX_ROUNDS))
    return "\n".join(out) + "\n"


COLOURS = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf")


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def plot(rows):
    """An SVG of the median ratio (with its 95 % interval) against the size,
    a line for each series, its target dashed in its colour."""
    series = {}
    for r in rows:
        if r.get("series") and r.get("size_mb"):
            series.setdefault(r["series"], []).append(r)
    W, H, L, R, T, B = 760, 420, 60, 200, 20, 50
    sizes = [r["size_mb"] for s in series.values() for r in s] or [1]
    ys = [v for s in series.values() for r in s for v in (median_interval(r["ratios"]) or [statistics.median(r["ratios"])])]
    ys += [r["limit"] for s in series.values() for r in s if r["limit"]]
    x0, x1 = math.log2(min(sizes)) - 0.3, math.log2(max(sizes)) + 0.3
    y0, y1 = 0.0, max(ys + [1.0]) * 1.1

    def X(mb):
        return L + (math.log2(mb) - x0) / (x1 - x0) * (W - L - R)

    def Y(v):
        return T + (1 - (v - y0) / (y1 - y0)) * (H - T - B)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">'
           % (W, H), '<rect width="100%" height="100%" fill="white"/>']
    step = 0.25 if y1 <= 2 else 0.5 if y1 <= 4 else 1.0
    v = 0.0
    while v <= y1:
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (L, Y(v), W - R, Y(v)))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>' % (L - 6, Y(v) + 4, v))
        v += step
    for mb in sorted(set(sizes)):
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%g MB</text>' % (X(mb), H - B + 18, mb))
    out.append('<text x="%d" y="%d" text-anchor="middle">image size (log scale)</text>' % ((L + W - R) // 2, H - 8))
    out.append('<text x="14" y="%d" transform="rotate(-90 14 %d)" text-anchor="middle">ratio to the floor</text>'
               % ((T + H - B) // 2, (T + H - B) // 2))
    for i, (name, rs) in enumerate(sorted(series.items())):
        c = COLOURS[i % len(COLOURS)]
        rs = sorted(rs, key=lambda r: r["size_mb"])
        pts = [(X(r["size_mb"]), Y(statistics.median(r["ratios"]))) for r in rs]
        out.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>'
                   % (c, " ".join("%.1f,%.1f" % p for p in pts)))
        for r, (x, y) in zip(rs, pts):
            ci = median_interval(r["ratios"])
            if ci:
                out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s"/>' % (x, Y(ci[0]), x, Y(ci[1]), c))
            out.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"><title>%s: %.3f</title></circle>'
                       % (x, y, c, esc(r["row"]), statistics.median(r["ratios"])))
        limits = sorted({r["limit"] for r in rs if r["limit"]})
        for lim in limits:
            out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s" stroke-dasharray="5,4"/>'
                       % (L, Y(lim), W - R, Y(lim), c))
        ly = T + 16 + i * 18
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>' % (W - R + 12, ly - 4, W - R + 32, ly - 4, c))
        out.append('<text x="%d" y="%d">%s</text>' % (W - R + 38, ly, esc(name)))
    out.append('<text x="%d" y="%d" fill="#555">dashed: target</text>' % (W - R + 12, T + 16 + len(series) * 18 + 8))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
    text = table(rows + slopes(rows))
    sys.stdout.write(text)
    if len(sys.argv) > 2:
        os.makedirs(sys.argv[2], exist_ok=True)
        with open(os.path.join(sys.argv[2], "table.txt"), "w") as f:
            f.write(text)
        with open(os.path.join(sys.argv[2], "ratios.svg"), "w") as f:
            f.write(plot(rows))
        print("table and plot: %s/table.txt, %s/ratios.svg" % (sys.argv[2], sys.argv[2]))


if __name__ == "__main__":
    main()
