#!/usr/bin/env python3
"""Sets the resident memory of two processes side by side, per mapped file, from copies of
/proc/<pid>/smaps (bench_window --smaps-dir=DIR writes DIR/program.smaps, DIR/bare.smaps and
DIR/text+tls.smaps). Shows Rss and Private_Dirty per file, the files only one of them maps,
and the largest differences first.

  bench/window/smaps_compare.py DIR/program.smaps DIR/bare.smaps [--all]
"""
import re
import sys
from collections import defaultdict

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")


def read(path):
    """{name: {"Rss": kB, "Private_Dirty": kB, ...}} summed over the mappings of one file."""
    out = defaultdict(lambda: defaultdict(int))
    name = None
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                name = m.group(1).strip() or "[anon]"
                if name.startswith("/"):
                    name = name.rsplit("/", 1)[-1]
                continue
            key, _, rest = line.partition(":")
            fields = rest.split()
            if name and len(fields) == 2 and fields[1] == "kB":
                out[name][key] += int(fields[0])
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__)
        return 2
    a, b = read(args[0]), read(args[1])
    names = sorted(set(a) | set(b), key=lambda n: -(a[n]["Rss"] - b[n]["Rss"]))
    total = lambda d, k: sum(v[k] for v in d.values())
    print(f"{'':44} {'Rss A':>8} {'Rss B':>8} {'diff':>8} {'PrivDirty A':>12} {'PrivDirty B':>12}")
    for n in names:
        ra, rb = a[n]["Rss"], b[n]["Rss"]
        if "--all" not in sys.argv and abs(ra - rb) < 64:
            continue
        only = " (A only)" if n not in b else " (B only)" if n not in a else ""
        print(f"{(n + only)[:44]:44} {ra:8} {rb:8} {ra - rb:8} {a[n]['Private_Dirty']:12} {b[n]['Private_Dirty']:12}")
    for key in ("Rss", "Private_Dirty", "Private_Clean", "Shared_Clean", "Anonymous"):
        print(f"{'total ' + key:44} {total(a, key):8} {total(b, key):8} {total(a, key) - total(b, key):8}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
