#!/usr/bin/env python3
"""Prints the byte rarity table of libs/qze/compiler/byte_rarity.cc.

The table holds, for every byte value, -log2 of its frequency in ordinary
program files, in eighths of a bit (at most 255). It is measured over every
seventh regular file (sorted by path) under the given folders, at most 16 MiB
of each; the table in the code was made with the defaults, /usr/bin and
/usr/lib of a Debian 12 machine (9,496 files, 510 MB).
Usage: tools/byte_rarity.py [folder...]
"""
import math
import os
import sys


def main(folders):
    paths = []
    for folder in folders:
        for directory, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    paths.append(path)
    paths.sort()
    counts = [0] * 256
    total = 0
    for path in paths[::7]:
        try:
            with open(path, 'rb') as f:
                data = f.read(16 << 20)
        except OSError:
            continue
        for value in range(256):
            counts[value] += data.count(bytes([value]))
        total += len(data)
    rarity = [min(255, round(-math.log2(max(c, 1) / total) * 8)) for c in counts]
    for row in range(0, 256, 16):
        print('    ' + ' '.join('%3d,' % r for r in rarity[row:row + 16]))


if __name__ == '__main__':
    main(sys.argv[1:] or ['/usr/bin', '/usr/lib'])
