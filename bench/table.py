#!/usr/bin/env python3
"""table.py ROWS -- prints the rows the benchmarks wrote as one table."""
import json
import statistics
import sys

from rows import fmt


def main():
    rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
    head = ("row", "figure", "floor", "ratio (median, min-max, runs)", "target", "result")
    lines = []
    for r in rows:
        q = r["ratios"]
        m = statistics.median(q)
        ratio = "%.3f (%.3f-%.3f, %d)" % (m, min(q), max(q), len(q))
        if r["target"]:
            target = "%s %.2f" % (r["target"], r["limit"])
            met = (m <= r["limit"]) if r["target"] == "<=" else (m >= r["limit"])
            verdict = "met" if met else "not met"
        else:
            target, verdict = "(information)", ""
        lines.append((r["row"], fmt(r["figure"], r["unit"]), fmt(r["floor"], r["unit"]), ratio, target, verdict))
    widths = [max(len(x[i]) for x in [head] + lines) for i in range(len(head))]
    for x in [head, tuple("-" * w for w in widths)] + lines:
        print("  ".join(c.ljust(w) for c, w in zip(x, widths)).rstrip())
    targets = [x for x in lines if x[5]]
    print("%d of %d targets met" % (sum(x[5] == "met" for x in targets), len(targets)))


if __name__ == "__main__":
    main()
