#!/usr/bin/env python3
"""A slow link of our own between a client and a real server on loopback.

    slow_link.py PORTFILE TARGET_PORT BYTES_PER_SECOND

Listens on a free loopback port (written to PORTFILE once it listens) and joins each
connection to 127.0.0.1:TARGET_PORT. What the server sends reaches the client at
BYTES_PER_SECOND, a tenth of a second's share at a time, as a radio or cellular link
carries it; what the client sends goes at once. Each side's close ends the other. A
link that stood idle (a kept-alive connection between requests) saved nothing up: the
next reply comes at the rate from its first byte, not in a burst.
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listening  # noqa: E402


def pump(source, sink, rate):
    """Copies source to sink; with a rate, no faster than it."""
    share = max(1, rate // 10) if rate else 65536
    next_at = time.monotonic()
    try:
        while True:
            data = source.recv(share)
            if not data:
                break
            if rate:
                # The pace counts from now when the link was idle: no credit.
                next_at = max(next_at, time.monotonic())
            sink.sendall(data)
            if rate:
                next_at += len(data) / rate
                pause = next_at - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    port_file, target, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    listener = listening.listen_on_loopback(port_file)
    while True:
        client, _ = listener.accept()
        try:
            server = socket.create_connection(("127.0.0.1", target))
        except OSError:
            client.close()
            continue
        # Small socket buffers, so that the rate is the link's and not the kernel's.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        threading.Thread(target=pump, args=(server, client, rate), daemon=True).start()
        threading.Thread(target=pump, args=(client, server, 0), daemon=True).start()


if __name__ == "__main__":
    main()
