#!/usr/bin/env python3
"""A scripted remote-framebuffer server for the VNC viewer's tests.

    rfb_server.py PORTFILE SCRIPT RECORD

Listens on a free loopback port and writes it to PORTFILE. SCRIPT is a JSON file:

    {"connections": [ {...}, ... ],   # one per accepted connection; the last repeats
     "accept": 3}                     # stop listening after this many (optional)

and each connection:

    "version":   text the server sends first ("RFB 003.008\\n")
    "security":  hex bytes sent after the client's version (types list, or the
                 3.3 type word, or a failure with its reason)
    "auth":      true: after the client's choice send "challenge" (hex, 16 bytes)
                 and read the 16-byte response
    "result":    hex bytes of the security result (and reason); none when absent
    "init":      hex bytes of the ServerInit, sent after the client's ClientInit
    "replies":   list of hex strings; one is sent for each update request
    "idle":      "empty" (default): an update without rectangles once the replies
                 are used up; "silent": nothing
    "close":     true: the connection is closed after the last reply
    "push":      hex sent as soon as the init went out (messages before any request)
    "hold":      {"hex": ..., "byte_ms": N, "after_file": PATH}: once PATH exists, the
                 next update request is answered with these bytes, the first at once
                 and each other N ms after the one before (a client that reads the
                 message whole is held meanwhile); "held" and "free" are recorded
                 when it starts and ends

RECORD receives one line per thing the client sent: "version <text>",
"choice <hex>", "auth <hex>", "clientinit <hex>", "msg <hex>" and "closed".
"""
import json
import os
import socket
import sys
import time

MESSAGE_SIZES = {0: 20, 3: 10, 4: 8, 5: 6}


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(conn):
    kind = read_exact(conn, 1)
    t = kind[0]
    if t in MESSAGE_SIZES:
        return kind + read_exact(conn, MESSAGE_SIZES[t] - 1)
    if t == 2:
        head = read_exact(conn, 3)
        count = head[1] << 8 | head[2]
        return kind + head + read_exact(conn, 4 * count)
    if t == 6:
        head = read_exact(conn, 7)
        length = int.from_bytes(head[3:7], "big")
        return kind + head + read_exact(conn, length)
    return kind


def serve(conn, script, record):
    def note(text):
        record.write(text + "\n")
        record.flush()

    def send(hex_text):
        if hex_text:
            conn.sendall(bytes.fromhex(hex_text))

    conn.sendall(script.get("version", "RFB 003.008\n").encode("latin-1"))
    note("version " + read_exact(conn, 12).decode("latin-1").strip())
    if "security" not in script:
        return
    send(script["security"])
    if script.get("choice", True):
        version = script.get("version", "RFB 003.008\n")
        if version[4:11] >= "003.007":
            note("choice " + read_exact(conn, 1).hex())
    if script.get("auth"):
        send(script.get("challenge", "00112233445566778899aabbccddeeff"))
        note("auth " + read_exact(conn, 16).hex())
    if "result" in script:
        send(script["result"])
    if "init" not in script:
        # Wait for the client to give up.
        while conn.recv(4096):
            pass
        return
    note("clientinit " + read_exact(conn, 1).hex())
    send(script["init"])
    send(script.get("push", ""))
    replies = list(script.get("replies", []))
    hold = script.get("hold")
    while True:
        message = read_message(conn)
        note("msg " + message.hex())
        if message[0] != 3:
            continue
        if hold and os.path.exists(hold["after_file"]):
            data = bytes.fromhex(hold["hex"])
            note("held")
            for i in range(len(data)):
                if i:
                    time.sleep(hold["byte_ms"] / 1000.0)
                conn.sendall(data[i:i + 1])
            note("free")
            hold = None
        elif replies:
            send(replies.pop(0))
            if not replies and script.get("close"):
                return
        elif script.get("idle", "empty") == "empty":
            send("00000000")


def main():
    port_file, script_file, record_file = sys.argv[1:4]
    with open(script_file) as f:
        script = json.load(f)
    connections = script.get("connections", [{}])
    limit = script.get("accept", 0)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    accepted = 0
    with open(record_file, "a") as record:
        while True:
            conn, _ = listener.accept()
            index = min(accepted, len(connections) - 1)
            accepted += 1
            record.write("connection %d\n" % accepted)
            record.flush()
            try:
                serve(conn, connections[index], record)
            except (EOFError, ConnectionError, OSError):
                pass
            last = limit and accepted >= limit
            if last:
                listener.close()
            conn.close()
            record.write("closed\n")
            record.flush()
            if last:
                # Stay alive so the test can stop us; new connections are refused.
                while True:
                    time.sleep(1)


if __name__ == "__main__":
    main()
