#!/usr/bin/env python3
"""Hostile-load generator for bench/flood.sh: holds idle and trickling connections to a peer
server from one source address for a while, re-opening those the server drops.

An idle connection connects and never sends. A trickling connection sends a valid header
announcing a 1000-byte request, then one byte of it every --trickle-ms. Both kinds are
re-opened (at most --reopen-per-s each second) when the server closes them, so the pressure
lasts for the whole run. Prints one summary line at the end.
"""
import argparse
import resource
import selectors
import signal
import socket
import time

HEADER = bytes([0x54, 0x56, 3, 1, 0xE8, 0x03, 0, 0])  # request of 1000 data bytes


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--source", default="127.0.0.2")
    ap.add_argument("--idle", type=int, default=1000)
    ap.add_argument("--trickle", type=int, default=200)
    ap.add_argument("--trickle-ms", type=int, default=1000)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--reopen-per-s", type=int, default=500)
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = args.idle + args.trickle + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(want, soft)), hard))

    # bench/flood.sh ends the flood with SIGTERM (background jobs of a script ignore SIGINT).
    def stop(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    sel = selectors.DefaultSelector()
    opened = refused = 0

    def connect(kind):
        nonlocal opened, refused
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((args.source, 0))
            s.settimeout(2.0)
            s.connect((args.host, args.port))
            s.setblocking(False)
        except OSError:
            s.close()
            refused += 1
            return False
        if kind == "trickle":
            try:
                s.send(HEADER)
            except OSError:
                pass
        sel.register(s, selectors.EVENT_READ, [kind, 0])
        opened += 1
        return True

    missing = {"idle": args.idle, "trickle": args.trickle}
    end = time.monotonic() + args.seconds
    try:
        run(args, sel, connect, missing, end)
    except KeyboardInterrupt:
        pass
    held = len(sel.get_map())
    for key in list(sel.get_map().values()):
        sel.unregister(key.fileobj)
        key.fileobj.close()
    print(f"flood: opened {opened}, closed by the server {stats['closed']}, "
          f"refused {refused}, held at the end {held}", flush=True)


stats = {"closed": 0}


def run(args, sel, connect, missing, end):
    next_trickle = time.monotonic()
    budget_start, budget = time.monotonic(), 0
    while time.monotonic() < end:
        now = time.monotonic()
        if now - budget_start >= 1.0:
            budget_start, budget = now, 0
        for kind in ("trickle", "idle"):
            while missing[kind] > 0 and budget < args.reopen_per_s and time.monotonic() < end:
                budget += 1
                if connect(kind):
                    missing[kind] -= 1
                else:
                    break
        if now >= next_trickle:
            next_trickle = now + args.trickle_ms / 1000.0
            for key in list(sel.get_map().values()):
                kind, sent = key.data
                if kind == "trickle" and sent < 1000:
                    try:
                        key.fileobj.send(b"\x01")
                        key.data[1] = sent + 1
                    except OSError:
                        pass
        timeout = max(0.0, min(next_trickle, end) - time.monotonic())
        if any(missing.values()):
            timeout = min(timeout, 0.05)
        for key, _ in sel.select(timeout):
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if not data:  # the server closed it: open another of the same kind
                sel.unregister(key.fileobj)
                key.fileobj.close()
                stats["closed"] += 1
                missing[key.data[0]] += 1


if __name__ == "__main__":
    main()
