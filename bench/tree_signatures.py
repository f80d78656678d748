#!/usr/bin/env python3
"""Writes N body signatures of the shapes of generate_signatures.py whose
bytes are taken from files of a tree, so that they match there: plain bytes,
wildcard bytes, bounded gaps, alternatives and unbounded gaps, anywhere or at
the offset they were taken from.
Usage: tree_signatures.py N FILE-LIST   (one path a line)"""
import random
import sys


def pattern(rng, data, at):
    b = data[at:at + 64]
    kind = rng.random()
    if kind < 0.70:
        return b[:rng.randrange(12, 33)].hex(), 0
    if kind < 0.85:
        return b[:8].hex() + "????" + b[10:18].hex(), 0
    if kind < 0.93:
        gap = rng.randrange(4, 17)
        return b[:8].hex() + "{4-16}" + b[8 + gap:16 + gap].hex(), 0
    if kind < 0.97:
        other = bytes([b[6] ^ 1, b[7]]).hex()
        return b[:6].hex() + "(" + other + "|" + b[6:8].hex() + ")" + b[8:16].hex(), 0
    gap = rng.randrange(0, 30)
    return b[:10].hex() + "*" + b[10 + gap:20 + gap].hex(), 0


def main():
    count = int(sys.argv[1])
    files = [line.rstrip("\n") for line in open(sys.argv[2])]
    rng = random.Random(count)
    made = 0
    while made < count:
        path = rng.choice(files)
        try:
            with open(path, "rb") as f:
                data = f.read(1 << 20)
        except OSError:
            continue
        if len(data) < 128:
            continue
        at = rng.randrange(0, len(data) - 64)
        hex_pattern, _ = pattern(rng, data, at)
        offset = str(at) if rng.random() < 0.2 else "*"
        print(f"Tree.Body.{made}:0:{offset}:{hex_pattern}")
        made += 1


main()
