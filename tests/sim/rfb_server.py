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
                 are used up; "silent": nothing; "still": a screen that does not
                 change: nothing for incremental requests, the asked area in black
                 (Raw, 32 bits) for the others
    "close":     true: the connection is closed after the last reply
    "push":      hex sent as soon as the init went out (messages before any request)
    "hold":      {"hex": ..., "byte_ms": N, "after_file": PATH}: once PATH exists, the
                 next update request is answered with these bytes, the first at once
                 and each other N ms after the one before (a client that reads the
                 message whole is held meanwhile); "held" and "free" are recorded
                 when it starts and ends
    "trickle":   {"bytes": n, "every": ms, "for": ms}: each reply goes out n bytes
                 every `every` ms; after `for` ms (0: never) the rest goes at once.
                 A slow server, or an honest one on a slow link
    "trickle_init": true: the init goes out the same way
    "cut":       {"at": n, "pause": ms}: the first reply stops after n bytes for `pause`
                 ms (a link outage in the middle of a message), then the rest goes;
                 "cut" and "cut end" are recorded around the pause

Connections are served side by side. Client messages are read (and recorded) as
they arrive, also while a reply is still going out.

RECORD receives one line per thing the client sent: "version <text>",
"choice <hex>", "auth <hex>", "clientinit <hex>", "msg <hex>" and "closed", and
"trickle start" / "trickle end" around each trickled reply.
"""
import json
import os
import queue
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listening  # noqa: E402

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


def serve(conn, script, note):
    def send(hex_text):
        if hex_text:
            conn.sendall(bytes.fromhex(hex_text))

    def send_slowly(hex_text):
        trickle = script.get("trickle")
        data = bytes.fromhex(hex_text or "")
        if not trickle or not data:
            send(hex_text)
            return
        note("trickle start")
        step = max(1, trickle.get("bytes", 1))
        every = trickle.get("every", 250) / 1000.0
        limit = trickle.get("for", 0) / 1000.0
        start = time.monotonic()
        at = 0
        while at < len(data):
            if limit and time.monotonic() - start >= limit:
                conn.sendall(data[at:])
                break
            conn.sendall(data[at:at + step])
            at += step
            if at < len(data):
                time.sleep(every)
        note("trickle end")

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
    if script.get("trickle_init"):
        send_slowly(script["init"])
    else:
        send(script["init"])
    send(script.get("push", ""))
    replies = list(script.get("replies", []))
    requests = queue.Queue()

    def read_messages():
        try:
            while True:
                message = read_message(conn)
                note("msg " + message.hex())
                if message[0] == 3:
                    requests.put(message)
        except (EOFError, ConnectionError, OSError):
            requests.put(None)

    threading.Thread(target=read_messages, daemon=True).start()
    hold = script.get("hold")
    while True:
        request = requests.get()
        if request is None:
            return
        if hold and os.path.exists(hold["after_file"]):
            data = bytes.fromhex(hold["hex"])
            note("held")
            for i in range(len(data)):
                if i:
                    time.sleep(hold["byte_ms"] / 1000.0)
                conn.sendall(data[i:i + 1])
            note("free")
            hold = None
        elif replies and script.get("cut"):
            cut = script.pop("cut")
            data = bytes.fromhex(replies.pop(0))
            conn.sendall(data[:cut["at"]])
            note("cut")
            time.sleep(cut["pause"] / 1000.0)
            note("cut end")
            conn.sendall(data[cut["at"]:])
        elif replies:
            send_slowly(replies.pop(0))
            if not replies and script.get("close"):
                return
        elif script.get("idle", "empty") == "empty":
            send("00000000")
        elif script.get("idle") == "still" and request[1] == 0:
            w, h = int.from_bytes(request[6:8], "big"), int.from_bytes(request[8:10], "big")
            conn.sendall(bytes.fromhex("00000001") + request[2:10] + bytes(4) + bytes(w * h * 4))


def main():
    port_file, script_file, record_file = sys.argv[1:4]
    with open(script_file) as f:
        script = json.load(f)
    connections = script.get("connections", [{}])
    limit = script.get("accept", 0)
    listener = listening.listen_on_loopback(port_file)
    record = open(record_file, "a")
    lock = threading.Lock()

    def note(text):
        with lock:
            record.write(text + "\n")
            record.flush()

    def run(conn, connection):
        try:
            serve(conn, connection, note)
        except (EOFError, ConnectionError, OSError):
            pass
        conn.close()
        note("closed")

    accepted = 0
    while not limit or accepted < limit:
        conn, _ = listener.accept()
        index = min(accepted, len(connections) - 1)
        accepted += 1
        note("connection %d" % accepted)
        threading.Thread(target=run, args=(conn, connections[index]), daemon=True).start()
    # New connections are refused; stay alive so the test can stop us.
    listener.close()
    while True:
        time.sleep(1)


if __name__ == "__main__":
    main()
