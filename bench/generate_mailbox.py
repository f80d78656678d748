#!/usr/bin/env python3
"""Writes an mbox of N real-looking messages to stdout: headers, a text
body, and on most messages one or two base64 attachments whose bytes are
files of a tree (programs, libraries, data), in name order."""
import base64
import email.utils
import os
import random
import sys

count = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
tree = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib"
rng = random.Random(1)

files = []
for root, dirs, names in os.walk(tree):
    dirs.sort()
    for name in sorted(names):
        path = os.path.join(root, name)
        try:
            if os.path.isfile(path) and not os.path.islink(path) and 2000 < os.path.getsize(path) < 400000:
                files.append(path)
        except OSError:
            pass
    if len(files) > 20000:
        break
words = "the of and to in is that for it as with was on be by at this from have or an report meeting invoice".split()
out = sys.stdout
for i in range(count):
    sender = "user%d@example.org" % rng.randrange(500)
    date = email.utils.formatdate(1700000000 + i * 600)
    boundary = "=_boundary_%08x" % rng.getrandbits(32)
    text = "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(rng.randrange(3, 30)))
    out.write("From %s  Mon Jan  1 00:00:00 2024\n" % sender)
    out.write("From: %s\nTo: team@example.org\nSubject: note %d\nDate: %s\nMessage-ID: <%d@example.org>\n"
              "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%s\"\n\n" % (sender, i, date, i, boundary))
    out.write("--%s\nContent-Type: text/plain; charset=us-ascii\n\n%s\n" % (boundary, text))
    for _ in range(rng.choice([0, 1, 1, 2])):
        path = files[rng.randrange(len(files))]
        with open(path, "rb") as f:
            data = f.read()
        name = os.path.basename(path)
        out.write("--%s\nContent-Type: application/octet-stream; name=\"%s\"\nContent-Transfer-Encoding: base64\n"
                  "Content-Disposition: attachment; filename=\"%s\"\n\n" % (boundary, name, name))
        out.write(base64.encodebytes(data).decode())
    out.write("--%s--\n\n" % boundary)
