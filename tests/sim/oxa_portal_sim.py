#!/usr/bin/env python3
"""A remote-access portal for the tunnel agent's tests, over TLS, and a small
plain-HTTP target server beside it.

    oxa_portal_sim.py <dir> <cert.pem> <key.pem> <scenario.json>

Writes "<portal port> <target port>" into <dir>/ports once both listen, and one
JSON object per line into <dir>/record.jsonl for everything the agent did. Serves
until killed.

Portal paths:
  /servlet/oxalogin?cmd=newtid   "tid=<scenario tid>", or "error=<n>" with "tid_error"
  /uloopn.cgi?tid=..&abo=..&pass=..   the fast tunnel (ULO), /open/<tid> (managed)
  /oxaagent.cgi?action=reg|open|send&...   polling mode
Every opening request is recorded with its decoded query and its headers.

Fast tunnel: the scenario's "fast" list is played in order; each item is
  {"line": text}                 sent as a line
  {"request": head, "body": b}   sent as the request head (CR LF lines, blank line),
                                 one more line and the body; the agent's answer is
                                 read, its framing checked and recorded
  {"expect_line": true}          one line of the agent is read and recorded
  {"pause": seconds}
then "fast_end": "close" (default), "hold" (wait until the agent closes) or a line
to send last (e.g. "ERROR OXA/1.0 9 Shutdown"). A later fast connection plays
"fast_again" and "fast_again_end" (default "hold") when given, else the same again.

Polling: open requests hand out the scenario's "polling" requests one per ticket
(ticket numbers count from 7); when they are used up, "OXA/1.0 0 idle" after a
short wait (after "polling_hold" seconds from the second one on; at once with
"polling_at_once"), or "polling_end" (e.g. "OXA/1.0 9 Shutdown") when given, or with
"polling_garbage" a 200 whose body the agent cannot read, at once. A send must
carry the ticket handed out and a complete response with a Content-Length; it is
checked and recorded like a fast-tunnel answer. With "polling_chunked" every polling
reply (reg, open, send) comes chunked, in chunks of 7 bytes; with "polling_cut_first"
the first open that hands out a request is answered with its ticket lines alone,
their length counted and the connection kept (a ticket that is never answered).

Target paths (plain HTTP/1.0, the connection closed after each answer):
  /nolength.html   text/html without a length, ending in "</html>"
  /hugeheader      a response head of more than 16384 bytes
  /badchunk        a chunked body with a nine-digit chunk size
  /cutchunk        a chunked body whose second chunk breaks off (connection closed)
  /hexchunk        a chunked body whose chunk size is written "0x5"
  /chunktail       a chunked body whose first chunk's data is followed by "XX", not CR LF
  /signchunk       a chunked body whose chunk size is written "-5"
  /cutlength       Content-Length 100, then 10 bytes and the connection closed
  /cuthead         a status line and one header line, then the connection closed
  /codinglist      "Transfer-Encoding: gzip, chunked" and a chunked body whose second
                   chunk breaks off (connection closed)
  /codings         "Transfer-Encoding: gzip, chunked" and a whole chunked body ("hello",
                   "world")
  /chunkedfirst    "Transfer-Encoding: chunked, gzip" (chunked not the last coding)
  /interimchunked  a 100 and a 103 (with a Content-Length) before a chunked 200 "hello"
                   with Content-Type text/x-sim and Set-Cookie sid=7
  /interimcounted  the same with a counted body
  /echo            200: "<peer address> <method> <path> <body length> <body sha256>"
  /trickle         200 with Content-Length 2000, its body one byte every 100 ms; after
                   20 s the rest at once (recorded as "trickle_end")
"""
import hashlib
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
from urllib.parse import urlsplit, parse_qs

DIR, CERT, KEY, SCENARIO = sys.argv[1:5]
with open(SCENARIO) as f:
    scenario = json.load(f)
record_lock = threading.Lock()
state = {"fast_connections": 0, "ticket": 6, "pending": {}, "polling_index": 0}


def record(event, **fields):
    fields["event"] = event
    fields["time"] = round(time.time(), 3)
    with record_lock, open(os.path.join(DIR, "record.jsonl"), "a") as f:
        f.write(json.dumps(fields, sort_keys=True) + "\n")


class Stream:
    """Buffered reading of a socket."""

    def __init__(self, sock):
        self.sock = sock
        # A bytearray grows in place: appending to bytes copied the whole buffer at
        # every receive, which made a 3 MB answer in small pieces take minutes.
        self.buf = bytearray()

    def more(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError()
        self.buf += data

    def line(self):
        start = 0
        while True:
            end = self.buf.find(b"\n", start)
            if end >= 0:
                break
            start = len(self.buf)
            self.more()
        line = bytes(self.buf[:end])
        del self.buf[:end + 1]
        return line

    def exact(self, n):
        while len(self.buf) < n:
            self.more()
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def pending(self):
        """Bytes that arrived without being asked for."""
        if self.buf:
            return len(self.buf)
        if isinstance(self.sock, ssl.SSLSocket) and self.sock.pending():
            return self.sock.pending()
        ready, _, _ = select.select([self.sock], [], [], 0.05)
        if ready:
            try:
                self.more()
            except EOFError:
                return 0
            return len(self.buf)
        return 0


def read_head(stream):
    first = stream.line().rstrip(b"\r").decode("latin-1")
    headers = {}
    while True:
        line = stream.line().rstrip(b"\r").decode("latin-1")
        if not line:
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return first, headers


def parse_response(data, method):
    """Checks a complete HTTP response; answers (fields, problem)."""
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return {}, "no end of header"
    lines = head.decode("latin-1").split("\r\n")
    status_line = lines[0]
    parts = status_line.split(" ")
    if len(parts) < 2 or not parts[0].startswith("HTTP/1.") or not parts[1].isdigit():
        return {}, "bad status line " + status_line[:80]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    fields = {"status": int(parts[1]), "headers": headers, "body_length": len(body),
              "body_sha256": hashlib.sha256(body).hexdigest(), "body_head": body[:120].decode("latin-1")}
    if "content-length" in headers and method != "HEAD" and int(headers["content-length"]) != len(body):
        return fields, "content-length %s but %d bytes" % (headers["content-length"], len(body))
    return fields, ""


def read_chunked(stream):
    body = bytearray()
    while True:
        size_line = stream.line().rstrip(b"\r")
        text = size_line.split(b";")[0].strip()
        if not text or any(c not in b"0123456789abcdefABCDEF" for c in text):
            raise ValueError("bad chunk size line %r" % size_line[:40])
        size = int(text, 16)
        if size == 0:
            if stream.line().rstrip(b"\r") != b"":
                raise ValueError("no empty line after the last chunk")
            return bytes(body)
        body += stream.exact(size)
        if stream.exact(2) != b"\r\n":
            raise ValueError("chunk not followed by CR LF")


def read_fast_answer(stream, index, method):
    fields = {"index": index}
    try:
        frame = stream.line().decode("latin-1")
    except EOFError:
        fields.update(ok=False, problem="the connection ended before the answer")
        record("response", **fields)
        return False
    fields["frame"] = frame
    try:
        if frame.endswith(";CHUNK"):
            header = stream.exact(int(frame[:-6]))
            if not header.endswith(b"\r\n\r\n"):
                raise ValueError("CHUNK header does not end with an empty line")
            body = read_chunked(stream)
            parsed, problem = parse_response(header + body, "HEAD")
            fields.update(parsed, kind="chunk", body_length=len(body),
                          body_sha256=hashlib.sha256(body).hexdigest())
        elif frame.isdigit():
            data = stream.exact(int(frame))
            parsed, problem = parse_response(data, method)
            fields.update(parsed, kind="framed")
        else:
            problem = "bad frame line %r" % frame[:40]
    except ValueError as e:
        problem = str(e)
    except EOFError:
        problem = "the connection ended inside the answer"
    extra = 0 if problem else stream.pending()
    if extra:
        problem = "%d bytes behind the frame" % extra
    fields["ok"] = not problem
    fields["problem"] = problem
    record("response", **fields)
    return not problem


def play_fast(conn, stream, items, end):
    for index, item in enumerate(items):
        if "line" in item:
            conn.sendall(item["line"].encode("latin-1") + b"\n")
        elif "pause" in item:
            time.sleep(item["pause"])
        elif "expect_line" in item:
            record("line", text=stream.line().rstrip(b"\r").decode("latin-1"))
        elif "request" in item:
            head = item["request"].encode("latin-1")
            body = item.get("body", "").encode("latin-1")
            conn.sendall(head + b"\r\n" + body)
            if not read_fast_answer(stream, index, item["request"].split(" ")[0]):
                return
    if end == "hold":
        try:
            while True:
                stream.more()
                record("unexpected", bytes=len(stream.buf))
                stream.buf.clear()
        except (EOFError, OSError):
            pass
    elif end and end != "close":
        conn.sendall(end.encode("latin-1") + b"\n")
        time.sleep(0.2)


def reply(conn, body, status="200 OK", keep=True):
    connection = "keep-alive" if keep else "close"
    if scenario.get("polling_chunked") and state.get("polling"):
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 7]), body[i:i + 7]) for i in range(0, len(body), 7))
        head = "HTTP/1.1 %s\r\nTransfer-Encoding: chunked\r\nConnection: %s\r\n\r\n" % (status, connection)
        conn.sendall(head.encode("latin-1") + chunks + b"0\r\n\r\n")
        return
    head = "HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: %s\r\n\r\n" % (status, len(body), connection)
    conn.sendall(head.encode("latin-1") + body)


def polling_open(conn):
    requests = scenario.get("polling", [])
    if state["polling_index"] < len(requests):
        item = requests[state["polling_index"]]
        state["polling_index"] += 1
        state["ticket"] += 1
        ticket = state["ticket"]
        state["pending"][ticket] = item
        body = ("OXA/1.0 200\nticket=%d\n\n" % ticket).encode() + item["request"].encode("latin-1") + b"\r\n" + \
            item.get("body", "").encode("latin-1")
        if scenario.get("polling_cut_first") and not state.get("cut"):
            state["cut"] = True
            state["polling_index"] -= 1
            body = ("OXA/1.0 200\nticket=%d\n" % ticket).encode()
        reply(conn, body)
    elif scenario.get("polling_end"):
        reply(conn, (scenario["polling_end"] + "\n").encode())
    elif scenario.get("polling_status"):
        reply(conn, b"", scenario["polling_status"])
    elif scenario.get("polling_garbage"):
        reply(conn, b"nonsense\n")
    elif scenario.get("polling_at_once"):
        reply(conn, b"OXA/1.0 0 idle\n")
    else:
        state["idle"] = state.get("idle", 0) + 1
        # "polling_hold": after the first idle answer the portal keeps the open request waiting.
        time.sleep(scenario["polling_hold"] if "polling_hold" in scenario and state["idle"] > 1 else 0.1)
        reply(conn, b"OXA/1.0 0 idle\n")


def polling_send(conn, stream, query, headers):
    ticket = int(query.get("ticket", ["0"])[0])
    data = stream.exact(int(headers.get("content-length", "0")))
    item = state["pending"].pop(ticket, None)
    fields = {"ticket": ticket}
    if item is None:
        problem = "unknown ticket %d" % ticket
    else:
        parsed, problem = parse_response(data, item["request"].split(" ")[0])
        fields.update(parsed, kind="polled")
        if not problem and "transfer-encoding" in parsed["headers"]:
            problem = "Transfer-Encoding in a polled answer"
        if not problem and "content-length" not in parsed["headers"] and parsed["status"] != 200:
            problem = "no Content-Length"
    fields["ok"] = not problem
    fields["problem"] = problem
    record("response", **fields)
    reply(conn, b"Done\r\n")


class Portal(socketserver.BaseRequestHandler):
    def handle(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
        try:
            conn = context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            record("handshake_failed", reason=str(e)[:200])
            return
        stream = Stream(conn)
        try:
            while True:
                first, headers = read_head(stream)
                method, target, _ = (first.split(" ") + ["", "", ""])[:3]
                url = urlsplit(target)
                query = parse_qs(url.query, keep_blank_values=True)
                record("request", method=method, path=url.path, raw=target,
                       query={k: v[0] for k, v in query.items()}, headers=headers)
                if url.path == "/servlet/oxalogin":
                    if "tid_error" in scenario:
                        reply(conn, ("error=%d\n" % scenario["tid_error"]).encode(), keep=False)
                    else:
                        reply(conn, ("tid=%s\n" % scenario.get("tid", "T-1")).encode(), keep=False)
                    return
                if url.path == "/uloopn.cgi" or url.path.startswith("/open/"):
                    state["fast_connections"] += 1
                    again = state["fast_connections"] > 1 and "fast_again" in scenario
                    items = scenario["fast_again"] if again else scenario.get("fast", [])
                    end = scenario.get("fast_again_end", "hold") if again else scenario.get("fast_end", "close")
                    play_fast(conn, stream, items, end)
                    return
                if url.path == "/oxaagent.cgi":
                    state["polling"] = True
                    action = query.get("action", [""])[0]
                    if action == "reg":
                        reply(conn, ("OXA/1.0 200\nerror=%d\n\n" % scenario.get("reg_error", 0)).encode())
                    elif action == "open":
                        polling_open(conn)
                    elif action == "send":
                        polling_send(conn, stream, query, headers)
                    continue
                reply(conn, b"", "404 Not Found", keep=False)
                return
        except (EOFError, OSError, ssl.SSLError):
            pass
        finally:
            record("closed")


CHUNKED_HEAD = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
# Answers whose bodies are malformed or cut (the connection is closed behind each).
BROKEN = {
    "/badchunk": CHUNKED_HEAD + b"5\r\nhello\r\n100000005\r\nworld\r\n0\r\n\r\n",
    "/cutchunk": CHUNKED_HEAD + b"5\r\nhello\r\n10\r\nworld",
    "/hexchunk": CHUNKED_HEAD + b"0x5\r\nhello\r\n0\r\n\r\n",
    "/chunktail": CHUNKED_HEAD + b"5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n",
    "/signchunk": CHUNKED_HEAD + b"-5\r\nhello\r\n0\r\n\r\n",
    "/cutlength": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n0123456789",
    "/cuthead": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n",
    "/codinglist": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n10\r\nworld",
}
# Interim answers (with fields of their own) before the reply and its cookie and type.
INTERIM = (b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\nContent-Length: 9\r\n\r\n"
           b"HTTP/1.1 200 OK\r\nContent-Type: text/x-sim\r\nSet-Cookie: sid=7\r\n")
# The agent passes transfer-coded bytes on as they are: these stand for gzip data.
WELL_FORMED = {
    "/codings": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n",
    "/chunkedfirst": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nhelloworld",
    "/interimchunked": INTERIM + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "/interimcounted": INTERIM + b"Content-Length: 5\r\n\r\nhello",
}


class Target(socketserver.BaseRequestHandler):
    def handle(self):
        stream = Stream(self.request)
        try:
            first, headers = read_head(stream)
        except (EOFError, OSError):
            return
        method, path = (first.split(" ") + ["", ""])[:2]
        body = stream.exact(int(headers.get("content-length", "0"))) if method == "POST" else b""
        record("target", method=method, path=path, peer=self.client_address[0], headers=headers)
        send = self.request.sendall
        if path == "/nolength.html":
            send(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>no length</body></html>\n")
        elif path == "/hugeheader":
            send(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n" + b"".join(
                b"X-Filler-%d: %s\r\n" % (i, b"f" * 200) for i in range(100)) + b"\r\nok")
        elif path in BROKEN:
            send(BROKEN[path])
        elif path in WELL_FORMED:
            send(WELL_FORMED[path])
        elif path == "/trickle":
            send(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2000\r\n\r\n")
            start = time.monotonic()
            sent = 0
            try:
                while sent < 2000:
                    if time.monotonic() - start >= 20:
                        send(b"t" * (2000 - sent))
                        break
                    send(b"t")
                    sent += 1
                    time.sleep(0.1)
            finally:
                record("trickle_end")
        elif path.startswith("/echo"):
            text = "%s %s %s %d %s" % (self.client_address[0], method, path, len(body), hashlib.sha256(body).hexdigest())
            send(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s" % (
                len(text), text.encode()))
        else:
            send(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


portal = Server(("127.0.0.1", 0), Portal)
target = Server(("127.0.0.1", 0), Target)
for server in (portal, target):
    threading.Thread(target=server.serve_forever, daemon=True).start()
with open(os.path.join(DIR, "ports.tmp"), "w") as f:
    f.write("%d %d\n" % (portal.server_address[1], target.server_address[1]))
os.rename(os.path.join(DIR, "ports.tmp"), os.path.join(DIR, "ports"))
while True:
    time.sleep(3600)
