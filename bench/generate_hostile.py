#!/usr/bin/env python3
"""Writes the hostile files of bench/hostile_files.sh into a directory:
programs whose stub touches every page of a 64 MiB image (1,000 in a
tar.xz), a million empty members two levels deep, messages of 3 million
empty MIME parts, of 3 million header lines and of 150,000 attached
messages, a PDF of a million streams of a wrong length, a nested zip
of 256 GiB of zeros with a test file after the bombs, a tar.xz of 1 GiB of
zeros then the test file, and a definition container of 1 GiB of newlines."""
import gzip
import io
import lzma
import os
import struct
import sys
import tarfile
import zipfile

out = sys.argv[1] if len(sys.argv) > 1 else "."
os.makedirs(out, exist_ok=True)
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def tar(members, xz=True):
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w") as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return lzma.compress(b.getvalue(), preset=9 | lzma.PRESET_EXTREME) if xz else b.getvalue()


def zip_of(members):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in members:
            z.writestr(name, data)
    return b.getvalue()


def page_toucher():
    """A 1 KB i386 program, its entry point in a writable section of 64 MiB,
    whose stub writes a byte into each page and then loops."""
    stub = b"\xBF" + struct.pack("<I", 0x402000) + b"\xB9" + struct.pack("<I", 16000)
    stub += b"\xC6\x07\x01\x81\xC7" + struct.pack("<I", 0x1000) + b"\x49\x75\xF4\xEB\xFE"
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x80)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 1, 0, 0x200, 0, 0, 0x1000, 0x1000, 0x2000,
                           0x400000, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0, 0x4000000, 0x200, 0, 2, 0, 0x100000,
                           0x1000, 0x100000, 0x1000, 0, 16) + bytes(16 * 8)
    section = b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0x3FFF000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0xE0000020)
    headers = (bytes(dos) + b"PE\0\0" + coff + optional + section).ljust(0x200, b"\0")
    return (headers + stub.ljust(0x200, b"\x90")).ljust(1024, b"\0")


def damaged_pdf(objects):
    parts, offsets, at = [b"%PDF-1.4\n"], [], 9
    for i in range(1, objects + 1):
        body = b"<</Type/Catalog>>" if i == 1 else b"<</L 0>>stream\nx\nendstream"
        piece = b"%d 0 obj\n%s\nendobj\n" % (i, body)
        offsets.append(at)
        parts.append(piece)
        at += len(piece)
    parts.append(b"xref\n0 %d\n0000000000 65535 f \n" % (objects + 1))
    parts += [b"%010d 00000 n \n" % o for o in offsets]
    parts.append(b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (objects + 1, at))
    return b"".join(parts)


program = page_toucher()
put("programs.tar.xz", tar([("p%d.exe" % i, program) for i in range(1000)]))
inner = tar([("e%d" % i, b"") for i in range(1000)])
put("empties.tar.xz", tar([("i%d.tar.xz" % i, inner) for i in range(1000)]))
put("parts.eml", b"From: a@example.org\nTo: b@example.org\nMIME-Version: 1.0\n"
    b"Content-Type: multipart/mixed; boundary=\"b\"\n\n" + b"--b\n\n" * 3000000 + b"--b--\n")
put("headers.eml", b"From: a@example.org\nTo: b@example.org\n" + b"X: y\n" * 3000000 + b"\nbody\n")
put("messages.eml", b"From: a@example.org\nTo: b@example.org\nMIME-Version: 1.0\n"
    b"Content-Type: multipart/mixed; boundary=b\n\n"
    + b"--b\nContent-Type: message/rfc822\n\nFrom: a@b\nTo: c@d\n\n" * 150000)
put("repairs.pdf", damaged_pdf(1000000))
leaf = zip_of([("zeros%d.bin" % i, b"\0" * (256 << 20)) for i in range(4)])
level1 = zip_of([("l1_%d.zip" % i, leaf) for i in range(16)])
put("nested.zip", zip_of([("l2_%d.zip" % i, level1) for i in range(16)] + [("eicar.com", EICAR)]))
put("bomb.tar.xz", lzma.compress(tar([("zeros.bin", b"\0" * (1 << 30)), ("eicar.com", EICAR)], xz=False)))
os.makedirs(os.path.join(out, "container"), exist_ok=True)
header = b"ClamAV-VDB:22 Jun 2021 14-58 -0400:5:1:90:X:X:b:1624388280".ljust(512, b" ")
put("container/main.cvd", header + gzip.compress(tar([("main.hdb", b"\n" * (1 << 30))], xz=False), 9))
