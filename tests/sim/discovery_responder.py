#!/usr/bin/env python3
"""A family device answering the panel's station search, for the discovery tests.

  discovery_responder.py READYFILE REPLIES RECORD

Listens on UDP port 5000 (all addresses, broadcasts too). Every datagram that
arrives is appended to RECORD as one line: the sender's port, a blank and the
datagram in hex. A datagram beginning with "SEARCH " is answered, to its sender,
with each line of REPLIES (hex datagrams, read afresh for every search); a line
beginning with "@" is sent from another port than 5000, as a stranger would. A line
"!" holds the lines after it until the file REPLIES.go exists (at most a minute);
once they are sent, the line "released" is appended to RECORD.
READYFILE is written once the socket is bound.
"""
import os
import socket
import sys
import time


def main():
    ready, replies, record = sys.argv[1:4]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", 5000))
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    with open(ready + ".tmp", "w") as f:
        f.write("5000")
    os.rename(ready + ".tmp", ready)
    while True:
        data, peer = sock.recvfrom(65536)
        with open(record, "a") as f:
            f.write("%d %s\n" % (peer[1], data.hex()))
        if not data.startswith(b"SEARCH "):
            continue
        held = False
        with open(replies) as f:
            for line in f.read().split():
                if line == "!":
                    held = True
                    end = time.monotonic() + 60
                    while not os.path.exists(replies + ".go") and time.monotonic() < end:
                        time.sleep(0.01)
                elif line.startswith("@"):
                    stranger.sendto(bytes.fromhex(line[1:]), peer)
                else:
                    sock.sendto(bytes.fromhex(line), peer)
        if held:
            with open(record, "a") as f:
                f.write("released\n")


if __name__ == "__main__":
    main()
