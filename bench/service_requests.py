#!/usr/bin/env python3
"""INSTREAM load on a daemon that speaks the clamd protocol: CLIENTS processes
each send REQUESTS streams of one file, a new connection per request, and the
figures of the whole run are printed as one line:

    requests/s median_ms p99_ms replies

Usage: service_requests.py HOST:PORT|/path/to/socket FILE CLIENTS REQUESTS
"""
import multiprocessing
import socket
import struct
import sys
import time

CHUNK = 1 << 16


def connect(address):
    if address.startswith("/"):
        s = socket.socket(socket.AF_UNIX)
        s.connect(address)
        return s
    host, port = address.rsplit(":", 1)
    return socket.create_connection((host, int(port)))


def framed(data):
    parts = [b"zINSTREAM\0"]
    for at in range(0, len(data), CHUNK):
        piece = data[at:at + CHUNK]
        parts.append(struct.pack(">I", len(piece)) + piece)
    parts.append(b"\0\0\0\0")
    return b"".join(parts)


def one_request(address, request):
    s = connect(address)
    s.sendall(request)
    reply = b""
    while not reply.endswith(b"\0"):
        data = s.recv(4096)
        if not data:
            break
        reply += data
    s.close()
    return reply


def client(args):
    address, request, count = args
    latencies, replies = [], set()
    for _ in range(count):
        start = time.perf_counter()
        replies.add(one_request(address, request).rstrip(b"\0").decode(errors="replace"))
        latencies.append(time.perf_counter() - start)
    return latencies, replies


def main():
    address, path, clients, requests = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    with open(path, "rb") as f:
        request = framed(f.read())
    one_request(address, request)  # warm
    with multiprocessing.Pool(clients) as pool:
        start = time.perf_counter()
        results = pool.map(client, [(address, request, requests)] * clients)
        elapsed = time.perf_counter() - start
    latencies = sorted(x for r in results for x in r[0])
    replies = set().union(*(r[1] for r in results))
    median = latencies[len(latencies) // 2] * 1000
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] * 1000
    print(f"{len(latencies) / elapsed:.0f} {median:.2f} {p99:.2f} {'|'.join(sorted(replies))}")


if __name__ == "__main__":
    main()
