#!/usr/bin/env python3
"""Writes a setup program with the files named on standard input appended,
in one of two layouts of the archive library's InstallShield reader:

  cabinet    a header data1.hdr and one volume data1.cab (version 9, each
             file deflated in chunks of 32 KiB), appended as plain files
  scrambled  the "InstallShield" record layout, each file zlib-compressed
             and scrambled by its name with the key restarting every 1024
             bytes

Usage: generate_setup.py cabinet|scrambled OUTPUT < list-of-files"""
import struct
import sys
import zlib

MASK = (0x13, 0x35, 0x86, 0x07)


def program():
    # A DOS header pointing at a PE header without sections: the appended
    # data begins right after it.
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 0x80)
    return bytes(dos) + b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 0, 0, 0, 0, 0, 0x102)


def chunked(data):
    out = bytearray()
    for at in range(0, max(len(data), 1), 32768):
        d = zlib.compressobj(6, zlib.DEFLATED, -15)
        chunk = d.compress(data[at:at + 32768]) + d.flush()
        out += struct.pack("<H", len(chunk)) + chunk
    return bytes(out)


def cabinet(files):
    stored = [chunked(data) for _, data in files]
    descriptors = 4
    names_at = descriptors + 0x57 * len(files)
    table = bytearray(names_at)
    struct.pack_into("<I", table, 0, names_at)
    table += b"bench\0"
    volume = bytearray(b"ISc(" + struct.pack("<IIII", 0x01009500, 0, 0x200, 0))
    volume += bytes(0x200 - len(volume))
    for i, (name, data) in enumerate(files):
        d = bytearray(0x57)
        struct.pack_into("<HQQQ", d, 0, 0x4, len(data), len(stored[i]), len(volume))
        struct.pack_into("<I", d, 0x3A, len(table))
        struct.pack_into("<H", d, 0x55, 1)
        table[descriptors + 0x57 * i:descriptors + 0x57 * (i + 1)] = d
        table += name.encode() + b"\0"
        volume += stored[i]
    struct.pack_into("<QIIQQQQQQ", volume, 20, 0x200, 0, len(files) - 1, 0, 0, 0, 0x7FFFFFFF, 0, 0)
    header = bytearray(b"ISc(" + struct.pack("<IIII", 0x01009500, 0, 0x200, 0x100 + len(table)))
    header += bytes(0x300 - len(header))
    struct.pack_into("<I", header, 0x200 + 0xC, 0x100)
    struct.pack_into("<I", header, 0x200 + 0x1C, 1)
    struct.pack_into("<I", header, 0x200 + 0x28, len(files))
    struct.pack_into("<I", header, 0x200 + 0x2C, descriptors)
    header += table
    struct.pack_into("<Q", header, 20, len(header))  # a header holds no data
    out = bytearray(program())
    for name, data in (("data1.hdr", header), ("data1.cab", volume)):
        out += b"%s\0Disk1\\%s\0" % (name.encode(), name.encode()) + b"1.0.0.0\0%d\0" % len(data) + data
    return bytes(out)


def swap_table(k):
    # The stored byte of each byte b: ~b ^ k with its nibbles swapped.
    return bytes(((((~b ^ k) & 0xFF) << 4) | (((~b ^ k) & 0xFF) >> 4)) & 0xFF for b in range(256))


TABLES = [swap_table(k) for k in range(256)]


def scrambled(name, data):
    seed = name.encode()
    out = bytearray(len(data))
    for r in range(min(1024, len(data))):
        at = r % len(seed)
        out[r::1024] = data[r::1024].translate(TABLES[seed[at] ^ MASK[at % 4]])
    return bytes(out)


def records(files):
    out = bytearray(program())
    out += b"InstallShield\0" + struct.pack("<HI", len(files), 0) + bytes(26)
    for name, data in files:
        body = scrambled(name, zlib.compress(data, 6))
        record = bytearray(312)
        record[0:len(name)] = name.encode()
        struct.pack_into("<III", record, 260, 0x6, 0, len(body))
        struct.pack_into("<H", record, 280, 1)
        out += record + body
    return bytes(out)


def main():
    layout, output = sys.argv[1], sys.argv[2]
    files = []
    for i, path in enumerate(line.rstrip("\n") for line in sys.stdin):
        with open(path, "rb") as f:
            files.append(("f%05d_%s" % (i, path.rsplit("/", 1)[-1][:40]), f.read()))
    with open(output, "wb") as f:
        f.write(cabinet(files) if layout == "cabinet" else records(files))


main()
