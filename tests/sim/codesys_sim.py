#!/usr/bin/env python3
"""A CoDeSys V3 controller's web visualization on 127.0.0.1 for the V3 client's
tests, the demo and the benchmarks: start pages, the service file (POSTs to
".../WebVisuV3.bin" or ".../Tc3PlcHmiWebService") with the server information,
session, client registration and event services, and paint data.

  codesys_sim.py PORTFILE [--pages DIR] [--option KEY=VALUE]... [--ipv6] [--tls CERT KEY]

With --ipv6 it listens on [::1] instead. With --tls it also serves the same over
TLS (certificate and key files) on a second port, written to PORTFILE.tls before
PORTFILE appears; the control requests stay on the plain port.

PORTFILE receives the port once the socket listens. GET requests serve files of
the pages folder, by path or, when that is no file, by their last path part; the
built-in start pages are "applet.htm" (an applet page with <param> entries) and
"webvisu.htm" with "webvisu.cfg.json" (a webvisu.js page), under any folder.

Options (also /_sim/option?KEY=VALUE):
  order=0|1            byte order of the service frames (1 most significant first)
  srvinfo=TEXT         the whole server-information reply ("" : built from order)
  srvinfo_status=N     HTTP status of the server-information reply (4000: no body)
  login=0|1            the session asks for a login; user, password the account;
                       key the 32-character stored key text; challenge its value
  login_type=N         the login type the session announces
  client_id=N          the client id handed out (0xFFFFFFFC etc. are error codes)
  registration=LIST    registration states per query of one session, the last repeats
  event_result=N       result of every event reply (0, 65535 ...)
  refuse=KIND:HOW      events of kind KIND (decimal) are recorded and answered HOW:
                       an HTTP status (no body), "empty" (200 without body) or rN
                       (a reply with result N)
  paint_bytes=N        paint data per idle reply (a multiple of 8; 0 announces none)
  paint_parts=N        replies one paint buffer is split over
  paint_dir=DIR        scripted paint data: an event of kind K is answered with the
                       buffer DIR/K.bin (decimal K) when that file exists, made by
                       the cds3paint tool; other events get paint_bytes as usual
  keep_alive=0|1       keep connections open between requests
  raw_size=N           every service reply is N zero bytes
  hold=SECONDS         a controller that stalls, then recovers: every service
                       request is recorded as it comes, and its reply held until
                       SECONDS after the option was set (0 ends the hold)
  startvisu, bestfit, width, height, application   values of the start pages

Control requests (never subject to faults):
  /_sim/events        every event received: "kind param1 param2 clientid datahex", or
                      "continue VALUE" for a continuation; one per line
  /_sim/requests      every service request: "PATH group/service" ("PATH info" for
                      the server information), one per line
  /_sim/frames        every service request body as hex, one per line
  /_sim/stats         "connections=C posts=P held=H" (H: replies held by "hold")
  /_sim/clear         forgets events, requests, frames and the counters
  /_sim/option?K=V    sets an option
  /_sim/fault?MODE    none, silence (no answer), stall (head and part of the body,
                      then nothing), cut and cutchunked (head and part of the
                      body, counted or chunked, then the connection closed),
                      nolengthstall (a head without length and part of the body,
                      then nothing),
                      cuthead and stallhead (part of the head, then the
                      connection closed or nothing more), trickle (one body byte every 200 ms; for trickle_ms, 0
                      for ever; then nothing), reset
                      (RST), garbage (bytes that are no HTTP), nolength (the body
                      without Content-Length, then close), chunked (the body in one
                      chunk, the last CR LF of its trailer 100 ms after the rest),
                      endlesstrailer (the body in one chunk, then trailer lines
                      without end), xlength and xchunked (a head line
                      "X-Original-Content-Length: 10" or "X-Transfer-Encoding:
                      chunked" before the real Content-Length, the body's first 30
                      bytes with the head, the rest 20 ms later), crcr (a head line
                      ending in CR CR LF before the Content-Length), lateclose (a
                      "Connection: close" line behind "Connection: keep-alive", the
                      connection closed 300 ms after the reply, nothing more read),
                      longer (five bytes more than the Content-Length with the body's
                      rest, 20 ms after its first 30 bytes),
                      nulchunked (a chunked reply whose head holds a NUL byte),
                      zerochunked (a chunked reply whose head also says "Content-Length: 0"),
                      foldchunked ("Transfer-Encoding:" with "chunked" on a folded line, no
                      other framing, then close), and
                      chunked bodies whose framing is broken, then close: sizeblank (a
                      last size line "0 5"), sizetab ("0\tx5"), chunklong (a chunk
                      followed by three hex digits more than its size); service
                      requests only
"""
import os
import socket
import socketserver
import struct
import sys
import threading
import time
from urllib.parse import unquote_to_bytes

lock = threading.Lock()
options = {
    "order": "0", "srvinfo": "", "srvinfo_status": "200", "login": "0", "login_type": "2",
    "user": "operator", "password": "secret", "key": "", "challenge": "0x5A",
    "client_id": "7", "registration": "0", "event_result": "0", "paint_bytes": "16",
    "paint_parts": "1", "keep_alive": "1", "raw_size": "0", "hold": "0", "trickle_ms": "0",
    "paint_dir": "", "refuse": "", "startvisu": "Visu", "bestfit": "true", "width": "640", "height": "480", "application": "Application",
}
fault = ["none"]
pages = [None]
events = []
requests = []
frames = []
counters = {"connections": 0, "posts": 0, "held": 0}
stopping = threading.Event()
session = {"registration_index": 0, "paint": None, "session_id": 0x4242, "hold_until": 0.0}

# The stored key text is reordered within each group of four and each position gets
# an addend (docs/decisions.md).
KEY_ORDER = (2, 0, 3, 1)
KEY_ADDEND = (0x13, 0x05, 0x2B, 0x0A, 0x1F, 0x07, 0x11, 0x03, 0x29, 0x0D, 0x17, 0x02, 0x25, 0x0B, 0x1D, 0x09,
              0x0F, 0x27, 0x01, 0x15, 0x23, 0x0C, 0x19, 0x06, 0x2F, 0x04, 0x1B, 0x0E, 0x21, 0x08, 0x2D, 0x10)


def opt_int(name):
    return int(options[name], 0)


def big():
    return options["order"] == "1"


def u16(v):
    return struct.pack(">H" if big() else "<H", v & 0xFFFF)


def u32(v):
    return struct.pack(">I" if big() else "<I", v & 0xFFFFFFFF)


def get_u32(data, at=0):
    if len(data) < at + 4:
        return 0
    return struct.unpack_from(">I" if big() else "<I", data, at)[0]


def varint(v):
    out = bytearray()
    while True:
        byte = v & 0x7F
        v >>= 7
        if v:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def tag(tag_id, content):
    return varint(tag_id) + varint(len(content)) + content


def read_varint(data, pos):
    value, shift = 0, 0
    while pos < len(data):
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos
    return value, pos


def tags(data):
    """(id, content) pairs of a tag sequence."""
    out, pos = [], 0
    while pos < len(data):
        tag_id, pos = read_varint(data, pos)
        length, pos = read_varint(data, pos)
        out.append((tag_id, data[pos:pos + length]))
        pos += length
    return out


def header(group, service, content):
    return (u16(0xCD55) + u16(16) + u16(group) + u16(service) + u32(session["session_id"]) + u32(len(content)) +
            u16(0) + u16(0) + content)


def derive_key(stored):
    raw = stored.encode("latin-1")
    if len(raw) != 32:
        return None
    return bytes((raw[(i & ~3) + KEY_ORDER[i & 3]] + KEY_ADDEND[i]) & 0xFF for i in range(32))


def scrambled(password, challenge):
    key = derive_key(options["key"])
    if key is None:
        return None
    pw = password.encode("latin-1")
    server = (challenge & 0xFF, 0, 0, 0)
    out = bytes((pw[i] if i < len(pw) else 0) ^ ((key[i] + server[i & 3]) & 0xFF) for i in range(32))
    return out.split(b"\0")[0]


# ---------------------------------------------------------------- services

def server_info():
    text = options["srvinfo"] or "1|%s|3|true" % options["order"]
    return text.encode("latin-1")


def open_session(content):
    fields = dict(tags(content))
    login_type = get_u32(fields.get(0x22, b""))
    with lock:
        session["registration_index"] = 0
        session["paint"] = None
    if options["login"] != "1":
        return header(1, 2, tag(0x82, tag(0x20, u16(0)) + tag(0x21, u32(session["session_id"]))))
    challenge = opt_int("challenge")
    if login_type != 0:
        inner = dict(tags(fields.get(0x81, b"")))
        user = inner.get(0x10, b"").rstrip(b"\0").decode("latin-1")
        expected = scrambled(options["password"], challenge)
        if user == options["user"] and expected is not None and inner.get(0x11) == expected:
            return header(1, 2, tag(0x82, tag(0x20, u16(0)) + tag(0x21, u32(session["session_id"]))))
    return header(1, 2, tag(0x22, u32(opt_int("login_type"))) + tag(0x23, u32(challenge)) +
                  tag(0x82, tag(0x20, u16(1))))


def client_id(content):
    return header(4, 1, tag(0x01, u32(opt_int("client_id"))))


def registration(content):
    states = [int(s, 0) for s in options["registration"].split(",") if s]
    with lock:
        i = session["registration_index"]
        session["registration_index"] += 1
    state = states[min(i, len(states) - 1)] if states else 0
    return header(4, 3, tag(0x03, u32(state)))


def paint_buffer(size):
    record = u32(8) + u32(0)  # a record that is skipped
    return record * (size // 8)


def scripted_paint(kind):
    folder = options["paint_dir"]
    if not folder:
        return None
    path = os.path.join(folder, "%d.bin" % kind)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


class Refusal(Exception):
    """An event answered otherwise than by a service reply."""

    def __init__(self, status, body=b""):
        super().__init__(status)
        self.status, self.body = status, body


def refusal(kind):
    """The refusal the option "refuse" asks for an event of that kind, or None."""
    wanted, _, how = options["refuse"].partition(":")
    if not wanted or int(wanted, 0) != kind:
        return None
    if how == "empty":
        return Refusal(200)
    if how.startswith("r"):
        return Refusal(200, header(4, 4, tag(0x84, tag(1, u32(int(how[1:], 0))))))
    return Refusal(int(how, 0))


def event(content):
    fields = dict(tags(content))
    container = dict(tags(fields.get(0x84, b"")))
    result = opt_int("event_result")
    subs = tag(1, u32(result))
    with lock:
        if 0x04 in container:
            events.append(b"continue %d" % get_u32(container[0x04]))
            paint = session["paint"]
        else:
            ev = container.get(0x01, b"")
            data = container.get(0x02, b"")
            events.append(b"%d %d %d %d %s" % (get_u32(ev, 0), get_u32(ev, 4), get_u32(ev, 8), get_u32(ev, 12),
                                                data.hex().encode()))
            refused = refusal(get_u32(ev, 0))
            if refused:
                raise refused
            size = opt_int("paint_bytes")
            scripted = scripted_paint(get_u32(ev, 0))
            paint = None
            if result == 0:
                if scripted:
                    parts = max(1, opt_int("paint_parts"))
                    step = -(-len(scripted) // parts)
                    paint = [scripted[i:i + step] for i in range(0, len(scripted), step)]
                    subs += tag(2, u32(0) + u32(0) + u32(len(scripted)) + u32(0x77))
                elif size <= 0:
                    subs += tag(2, u32(0) + u32(0) + u32(0) + u32(0))
                else:
                    parts = max(1, opt_int("paint_parts"))
                    data = paint_buffer(size)
                    step = -(-len(data) // parts)
                    paint = [data[i:i + step] for i in range(0, len(data), step)]
                    subs += tag(2, u32(0) + u32(0) + u32(len(data)) + u32(0x77))
        if paint:
            subs += tag(3, paint.pop(0))
            if not paint:
                subs += tag(4, b"")
                paint = None
        session["paint"] = paint
    # Nothing may follow paint data short of their total: the client reads them to the end.
    return header(4, 4, tag(0x84, subs))


SERVICES = {(1, 2): open_session, (4, 1): client_id, (4, 3): registration, (4, 4): event}


def service(path, body):
    """The reply body of one POST to the service file, or None for no answer."""
    with lock:
        counters["posts"] += 1
        frames.append(body.hex().encode())
    if len(body) < 4:
        return b""
    raw = opt_int("raw_size")
    if raw > 0:
        return b"\0" * raw
    if body[0] == 1:
        with lock:
            requests.append(path + b" info")
        return server_info()
    if body[0] != 2 or len(body) < 24:
        return b""
    group = struct.unpack_from(">H" if big() else "<H", body, 8)[0]
    number = struct.unpack_from(">H" if big() else "<H", body, 10)[0]
    with lock:
        requests.append(path + b" %d/%d" % (group, number))
    handler = SERVICES.get((group, number))
    return handler(body[24:]) if handler else header(group, number, b"")


# ---------------------------------------------------------------- pages

def start_page(name):
    o = options
    if name == "applet.htm":
        params = "".join('<param name="%s" value="%s">\n' % p for p in (
            ("STARTVISU", o["startvisu"]), ("UPDATERATE", "200"), ("PLCADDRESS", "0000.0001"),
            ("COMMBUFFERSIZE", "50000"), ("USELOCALHOST", "TRUE"), ("APPLICATION", o["application"]),
            ("BESTFIT", o["bestfit"])))
        return ('<html><body><applet code="webvisu.WebVisu.class" name="WebVisuAppletV3" width=%s height=%s>\n%s'
                '</applet></body></html>\n' % (o["width"], o["height"], params)).encode()
    if name == "webvisu.htm":
        return ('<html><head><script src="webvisu.js"></script></head>\n<body width=%s height=%s>\n</body></html>\n'
                % (o["width"], o["height"])).encode()
    if name == "webvisu.cfg.json":
        return ('{\n  "STARTVISU": "%s",\n  "UPDATERATE": 200,\n  "PLCADDRESS": "0000.0001",\n'
                '  "COMMBUFFERSIZE": "50000",\n  "USELOCALHOST": "TRUE",\n  "APPLICATION": "%s",\n'
                '  "BESTFIT": "%s"\n}\n' % (o["startvisu"], o["application"], o["bestfit"])).encode()
    return None


def page(target):
    path = unquote_to_bytes(target.partition(b"?")[0].lstrip(b"/")).decode("latin-1")
    if pages[0]:
        root = os.path.realpath(pages[0])
        for candidate in (path, os.path.basename(path)):
            full = os.path.realpath(os.path.join(root, candidate))
            if full.startswith(root + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    return f.read()
    with lock:
        return start_page(os.path.basename(path))


# ---------------------------------------------------------------- HTTP

def read_request(rfile):
    line = rfile.readline(65537)
    if not line:
        return None
    headers = {}
    while True:
        h = rfile.readline(65537)
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    body = rfile.read(length) if length else b""
    parts = line.split()
    if len(parts) < 2:
        return None
    return parts[0], parts[1], headers, body


def send_reply(sock, status, body, keep, length=True):
    reason = {200: b"OK", 404: b"Not Found"}.get(status, b"X")
    head = b"HTTP/1.1 %d %s\r\nContent-Type: application/octet-stream\r\n" % (status, reason)
    if length:
        head += b"Content-Length: %d\r\n" % len(body)
    head += b"Connection: keep-alive\r\nKeep-Alive: timeout=5\r\n" if keep else b"Connection: close\r\n"
    sock.sendall(head + b"\r\n" + body)


def control(target):
    path, _, query = target.partition(b"?")
    cmd = path[len(b"/_sim/"):]
    with lock:
        if cmd == b"events":
            return b"".join(e + b"\n" for e in events)
        if cmd == b"requests":
            return b"".join(r + b"\n" for r in requests)
        if cmd == b"frames":
            return b"".join(f + b"\n" for f in frames)
        if cmd == b"stats":
            return b"connections=%d posts=%d held=%d" % (counters["connections"], counters["posts"], counters["held"])
        if cmd == b"clear":
            events.clear()
            requests.clear()
            frames.clear()
            counters["connections"] = counters["posts"] = counters["held"] = 0
        elif cmd == b"option":
            key, _, value = query.partition(b"=")
            options[key.decode()] = unquote_to_bytes(value).decode("latin-1")
            if key == b"hold":
                session["hold_until"] = time.monotonic() + float(options["hold"] or 0)
        elif cmd == b"fault":
            fault[0] = query.decode()
    return b"OK"


def is_service(target):
    path = target.partition(b"?")[0]
    return path.endswith(b"/WebVisuV3.bin") or path.endswith(b"/Tc3PlcHmiWebService")


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        counted = False
        while not stopping.is_set():
            req = read_request(self.rfile)
            if req is None:
                return
            method, target, headers, body = req
            if target.startswith(b"/_sim/"):
                send_reply(sock, 200, control(target), False)
                return
            if not counted:
                with lock:
                    counters["connections"] += 1
                counted = True
            keep = options["keep_alive"] == "1" and headers.get("connection", "").lower() != "close"
            if method == b"POST" and is_service(target):
                if not self.answer_service(sock, target, body, keep):
                    return
            else:
                data = page(target)
                send_reply(sock, 200 if data is not None else 404, data or b"", keep)
            if not keep:
                return

    def answer_service(self, sock, target, body, keep):
        """False when the connection ends here."""
        mode = fault[0]
        if mode == "silence":
            stopping.wait(60)
            return False
        if mode == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            return False
        if mode == "garbage":
            sock.sendall(b"\x00\x17garbage\r\n\r\n")
            sock.shutdown(socket.SHUT_RDWR)
            return False
        try:
            data = service(target.partition(b"?")[0], body)
        except Refusal as refused:
            send_reply(sock, refused.status, refused.body, keep)
            return keep
        if body[:1] == b"\x01" and options["srvinfo_status"] != "200":
            send_reply(sock, int(options["srvinfo_status"]), b"", keep)
            return keep
        with lock:
            wait = session["hold_until"] - time.monotonic()
            if wait > 0:
                counters["held"] += 1
        if wait > 0:
            stopping.wait(wait)
        if mode == "stall":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (len(data) + 100) + data[:10])
            stopping.wait(60)
            return False
        if mode in ("cuthead", "stallhead"):
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Ty" % len(data))
            if mode == "stallhead":
                stopping.wait(60)
            else:
                sock.shutdown(socket.SHUT_RDWR)
            return False
        if mode in ("cut", "cutchunked"):
            framing = b"Content-Length: %d" % (len(data) + 100) if mode == "cut" else b"Transfer-Encoding: chunked"
            body = data[:10] if mode == "cut" else b"%x\r\n" % len(data) + data[:10]
            sock.sendall(b"HTTP/1.1 200 OK\r\n" + framing + b"\r\n\r\n" + body)
            sock.shutdown(socket.SHUT_RDWR)
            return False
        if mode == "trickle":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            ms = opt_int("trickle_ms")
            end = time.monotonic() + ms / 1000.0
            while not stopping.is_set() and (ms == 0 or time.monotonic() < end):
                try:
                    sock.sendall(b"\0")
                except OSError:
                    return False
                stopping.wait(0.2)
            stopping.wait(60)
            return False
        kept = b"Connection: keep-alive\r\nKeep-Alive: timeout=5\r\n" if keep else b"Connection: close\r\n"
        if mode in ("xlength", "xchunked"):
            # The rest of the body apart, so that it is read by the framing the head gave.
            other = b"X-Original-Content-Length: 10\r\n" if mode == "xlength" else b"X-Transfer-Encoding: chunked\r\n"
            sock.sendall(b"HTTP/1.1 200 OK\r\n" + other + b"Content-Length: %d\r\n" % len(data) + kept + b"\r\n"
                         + data[:30])
            stopping.wait(0.02)
            sock.sendall(data[30:])
            return keep
        if mode == "crcr":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Info: a\r\r\nContent-Length: %d\r\n" % len(data) + kept + b"\r\n" + data)
            return keep
        if mode == "lateclose":
            sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                         % len(data) + data)
            stopping.wait(0.3)
            return False
        if mode == "longer":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n" % len(data) + kept + b"\r\n" + data[:30])
            stopping.wait(0.02)
            sock.sendall(data[30:] + b"JUNK!")
            return keep
        if mode == "zerochunked":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n" + kept + b"\r\n"
                         + b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n")
            return keep
        if mode == "foldchunked":
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\nConnection: close\r\n\r\n"
                         + b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n")
            sock.shutdown(socket.SHUT_RDWR)
            return False
        if mode == "nulchunked":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Info: a\0b\r\nTransfer-Encoding: chunked\r\n" + kept + b"\r\n"
                         + b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n")
            return keep
        if mode in ("chunked", "endlesstrailer", "sizeblank", "sizetab", "chunklong"):
            head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + kept + b"\r\n"
            more = b"abc" if mode == "chunklong" else b""
            sock.sendall(head + b"%x\r\n" % len(data) + data + more + b"\r\n")
            if mode == "chunked":
                sock.sendall(b"0\r\n")
                stopping.wait(0.1)
                sock.sendall(b"\r\n")
                return keep
            if mode == "endlesstrailer":
                sock.sendall(b"0\r\n")
                try:
                    while not stopping.is_set():
                        sock.sendall(b"X-Trailer: more\r\n" * 64)
                        stopping.wait(0.01)
                except OSError:
                    pass
                return False
            last = {"sizeblank": b"0 5", "sizetab": b"0\tx5", "chunklong": b"0"}[mode]
            sock.sendall(last + b"\r\nhello\r\n0\r\n\r\n")
            sock.shutdown(socket.SHUT_RDWR)
            return False
        if mode == "nolength":
            send_reply(sock, 200, data, False, length=False)
            sock.shutdown(socket.SHUT_RDWR)
            return False
        if mode == "nolengthstall":
            sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + data[:10])
            stopping.wait(60)
            return False
        send_reply(sock, 200, data, keep)
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = sys.argv[1:]
    portfile = args.pop(0)
    bind6 = False
    tls = None
    while args:
        key = args.pop(0)
        if key == "--ipv6":
            bind6 = True
            continue
        if key == "--tls":
            tls = (args.pop(0), args.pop(0))
            continue
        value = args.pop(0)
        if key == "--pages":
            pages[0] = value
        elif key == "--option":
            name, _, text = value.partition("=")
            options[name] = text
            if name == "hold":
                session["hold_until"] = time.monotonic() + float(text or 0)
    if bind6:
        Server.address_family = socket.AF_INET6
    server = Server(("::1" if bind6 else "127.0.0.1", 0), Handler)
    if tls is not None:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        secure = Server(("::1" if bind6 else "127.0.0.1", 0), Handler)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        threading.Thread(target=secure.serve_forever, daemon=True).start()
        with open(portfile + ".tls", "w") as f:
            f.write(str(secure.server_address[1]))
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(portfile + ".tmp", portfile)
    try:
        server.serve_forever()
    finally:
        stopping.set()


if __name__ == "__main__":
    main()
