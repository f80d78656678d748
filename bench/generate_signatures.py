#!/usr/bin/env python3
"""Writes N generated body signatures in the published text format, with a
mix of notations like real collections: plain bytes mostly, some with
wildcard bytes, bounded gaps, alternatives and unbounded gaps."""
import random
import sys

def hexbytes(rng, n):
    return "".join(f"{rng.randrange(256):02x}" for _ in range(n))

def main():
    count = int(sys.argv[1])
    rng = random.Random(count)
    for i in range(count):
        kind = rng.random()
        if kind < 0.70:
            pattern = hexbytes(rng, rng.randrange(12, 33))
        elif kind < 0.85:
            pattern = hexbytes(rng, 8) + "????" + hexbytes(rng, 8)
        elif kind < 0.93:
            pattern = hexbytes(rng, 8) + "{4-16}" + hexbytes(rng, 8)
        elif kind < 0.97:
            pattern = hexbytes(rng, 6) + "(" + hexbytes(rng, 2) + "|" + hexbytes(rng, 2) + ")" + hexbytes(rng, 8)
        else:
            pattern = hexbytes(rng, 10) + "*" + hexbytes(rng, 10)
        print(f"Bench/Generated.{i}:0:*:{pattern}")

main()
