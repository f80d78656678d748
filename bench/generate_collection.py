#!/usr/bin/env python3
"""Writes a generated signature collection in the published database formats,
at the scale of the real ones, into the directory OUT:
  bench.hdb  MD5 file hashes with sizes      (default 4,000,000)
  bench.mdb  PE section hashes                (default   500,000)
  bench.ndb  body signatures                  (default   100,000)
  bench.ldb  logical signatures               (default    20,000)
Shapes follow real collections: sizes spread over typical file sizes, body
patterns mostly plain bytes with some wildcards, gaps and alternatives, some
limited to PE programs or tied to the entry point or the end of the file,
logical signatures of two to five subsignatures under &, | and counts.
Usage: generate_collection.py OUT [scale]   (scale 1.0 gives the counts above)"""
import os
import random
import sys


def hexbytes(rng, n):
    return rng.randbytes(n).hex()


def file_size(rng):
    return int(rng.lognormvariate(11.5, 1.6)) + 64


def body_pattern(rng):
    kind = rng.random()
    if kind < 0.70:
        return hexbytes(rng, rng.randrange(12, 33))
    if kind < 0.85:
        return hexbytes(rng, 8) + "????" + hexbytes(rng, 8)
    if kind < 0.93:
        return hexbytes(rng, 8) + "{4-16}" + hexbytes(rng, 8)
    if kind < 0.97:
        return hexbytes(rng, 6) + "(" + hexbytes(rng, 2) + "|" + hexbytes(rng, 2) + ")" + hexbytes(rng, 8)
    return hexbytes(rng, 10) + "*" + hexbytes(rng, 10)


def body_place(rng):
    kind = rng.random()
    if kind < 0.60:
        return "0", "*"
    if kind < 0.85:
        return "1", "*"
    if kind < 0.95:
        return "1", f"EP+{rng.randrange(0, 64)},{rng.randrange(0, 256)}"
    return "0", f"EOF-{rng.randrange(64, 4096)},{rng.randrange(0, 64)}"


def logical_line(rng, i):
    count = rng.randrange(2, 6)
    subs = [hexbytes(rng, rng.randrange(8, 17)) for _ in range(count)]
    shape = rng.random()
    if shape < 0.5:
        expression = "&".join(str(k) for k in range(count))
    elif shape < 0.8:
        expression = "(0|1)&" + "&".join(str(k) for k in range(2, count)) if count > 2 else "0|1"
    else:
        expression = "(" + "|".join(str(k) for k in range(count)) + f")>{rng.randrange(1, 3)},2"
    target = rng.choice(["0", "1"])
    return f"Bench.Logical.{i}-0;Engine:51-255,Target:{target};{expression};" + ";".join(subs)


def main():
    out = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    rng = random.Random(17)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "bench.hdb"), "w") as f:
        for i in range(int(4_000_000 * scale)):
            f.write(f"{hexbytes(rng, 16)}:{file_size(rng)}:Bench.Hash.{i}-0\n")
    with open(os.path.join(out, "bench.mdb"), "w") as f:
        for i in range(int(500_000 * scale)):
            f.write(f"{rng.randrange(1, 1024) * 512}:{hexbytes(rng, 16)}:Bench.Section.{i}-0\n")
    with open(os.path.join(out, "bench.ndb"), "w") as f:
        for i in range(int(100_000 * scale)):
            target, offset = body_place(rng)
            f.write(f"Bench.Body.{i}-0:{target}:{offset}:{body_pattern(rng)}\n")
    with open(os.path.join(out, "bench.ldb"), "w") as f:
        for i in range(int(20_000 * scale)):
            f.write(logical_line(rng, i) + "\n")


main()
