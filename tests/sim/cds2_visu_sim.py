#!/usr/bin/env python3
"""A CoDeSys V2 controller's web-visualization request service on 127.0.0.1:
POSTs to any ".../webvisu.htm" read and write a store of variables keyed
"area,offset,size,type".

  cds2_visu_sim.py PORTFILE [--pages DIR] [--option KEY=VALUE]...

PORTFILE receives the port once the socket listens. With --pages, the variable
"CurrentVisu" of the folder's visu_ini.xml starts with the STARTVISU of its
webvisu.htm in upper case, as a controller's does. GET requests serve files of
the pages folder (by path, else by their last path part).

Requests: a read "|0|N|" (with client ids "|b|ID|0|PERIOD||N|") followed by N
variables "I|A|O|S|T|"; a write "|1|N|" ("|c|ID||N|") followed by N groups
"I|A|O|S|T|VALUE|" with '|' in a value doubled. A read is answered "|V0|V1|...|"
("|ID|V0|...|" with client ids), unknown variables as "0", '|' in a value as
the bytes of "§§RS§§" in Windows-1252; a write is answered "|".

Options (also /_sim/option?KEY=VALUE):
  client_ids=0|1   the controller hands out client ids
  client_id=N      the id it hands out (default 42)
  too_many=N       reads of more than N variables get "|???|???|???|" (0: never)
  status=N         HTTP status of every request reply (200; 204 has no body;
                   401 asks for a Basic login)
  reply=TEXT       every variable read and write answered with TEXT as it is (\\r
                   and \\n for CR and LF, "" an empty reply; "none": the store's answers)
  form=F           reply form: length (Content-Length, kept open), chunked
                   (kept open) or close (no length, the connection closed);
                   xlength and xchunked (a line "X-Original-Content-Length: 10" or
                   "X-Transfer-Encoding: chunked" before the Content-Length, the
                   body's first 8 bytes with the head and the rest 20 ms later),
                   latetrailer (chunked, the trailer's last CR LF 100 ms after the rest),
                   longer (as xlength without the other line, "JUNK|" behind the rest),
                   crlf (as length, with CR LF behind the reply's text)
  fault=F          after recording a request: none, silence (no answer),
                   stall (a head and part of the body, then nothing),
                   stallunframed (the same without Content-Length), reset
                   (the connection reset), garbage (bytes that are no HTTP)
  fault_times=N    only the next N requests meet the fault (0: every one)
  array=A,O,STRIDE,COUNT,S,T,FIRST
                   a controller array: COUNT variables "A,O+i*STRIDE,S,T" holding
                   FIRST + i (the option may be given more than once)

System commands: a login "|5|USER|PASSWORD|" ('|' doubled) is answered
"|true|ID|LEVEL|PAGE|" for a known user with that password, else "|false|";
a listing "|2|" with the stored watch lists "|a.wtc|b.wtc|"; a saved watch list
"|3|NAME|TEXT" stores TEXT under NAME (served by GET like a page file); a
write-access request "|d|VALUE|CLIENT|" is recorded. All are answered "|".

Control requests:
  /_sim/requests       every request body, one per line (latin-1)
  /_sim/request?N      request body N (from 0) as it came
  /_sim/user?NAME=PASSWORD,ID,LEVEL,PAGE  a login user
  /_sim/listing?TEXT   the listing reply as given (empty: from the watch lists)
  /_sim/login_reply?TEXT  every login answered so (empty: by the users)
  /_sim/watch?NAME=TEXT  stores a watch list
  /_sim/watches        the watch lists, "NAME=TEXT" with '\n' as "\\n"
  /_sim/writeaccess    the write-access requests, "VALUE,CLIENT" per line
  /_sim/store          the store, "key=value" per line
  /_sim/set?KEY=VALUE  sets a variable (KEY "area,offset,size,type")
  /_sim/option?K=V     sets an option
  /_sim/connections    how many connections carried requests
  /_sim/paths          the path of every request, one per line
  /_sim/clear          forgets the recorded requests and connections
  /_sim/alarm?NAME=V   sets a variable by its symbol name (an alarm object's member,
                       "alarmobject_12_5.btstate"), its address taken from the
                       pages folder's visu_ini.xml: raises (1, 2, 4) or clears (0)
  /_sim/alarm_value?NAME  that variable's value ("0" when never written)
  /_sim/array?SPEC     fills an array as the option array=SPEC does
"""
import argparse
import os
import re
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

ESCAPE = b"\xa7\xa7RS\xa7\xa7"
LOCK = threading.Lock()
STORE = {}
REQUESTS = []
PATHS = []
CONNECTIONS = [0]
OPTIONS = {"client_ids": "0", "client_id": "42", "too_many": "0", "status": "200", "form": "length",
           "fault": "none", "fault_times": "0", "reply": "none"}
# How long a silent or stalled answer keeps the connection without a byte.
HOLD_SECONDS = 60
PAGES = None
USERS = {}
WATCHES = {}
WRITE_ACCESS = []
LISTING = [None]
LOGIN_REPLY = [None]


def login_fields(text):
    """USER|PASSWORD| with '|' doubled in both: the odd run of bars parts them."""
    text = text[:-1] if text.endswith(b"|") else text
    i = 0
    while i < len(text):
        if text[i:i + 1] == b"|":
            j = i
            while j < len(text) and text[j:j + 1] == b"|":
                j += 1
            if (j - i) % 2 == 1:
                return text[:j - 1].replace(b"||", b"|"), text[j:].replace(b"||", b"|")
            i = j
        else:
            i += 1
    return text.replace(b"||", b"|"), b""


def command_answer(body):
    """The system commands' replies; None for the variable requests."""
    if body.startswith(b"|5|"):
        if LOGIN_REPLY[0] is not None:
            return LOGIN_REPLY[0].encode("latin-1")
        user, password = login_fields(body[3:])
        known = USERS.get(user.decode("latin-1"))
        if known and known[0] == password.decode("latin-1"):
            return ("|true|%s|%s|%s|" % tuple(known[1:])).encode("latin-1")
        return b"|false|"
    if body == b"|2|":
        if LISTING[0] is not None:
            return LISTING[0].encode("latin-1")
        return b"|" + b"".join(n.encode("latin-1") + b"|" for n in sorted(WATCHES))
    if body.startswith(b"|3|"):
        end = body.index(b"|", 3) if b"|" in body[3:] else len(body)
        WATCHES[body[3:end].decode("latin-1")] = body[end + 1:].decode("latin-1")
        return b"|"
    if body.startswith(b"|d|"):
        f = fields(body[3:])
        WRITE_ACCESS.append(b",".join(f[:2]).decode("latin-1"))
        return b"|"
    return None


def command_control(command, query):
    """The system commands' control requests; None for the others."""
    key, _, value = query.partition("=")
    if command == "request":
        n = int(query or "0")
        return REQUESTS[n] if 0 <= n < len(REQUESTS) else b""
    if command == "user":
        password, ident, level, page = (value.split(",") + ["", "", "", ""])[:4]
        USERS[key] = (password, ident, level, page)
        return b"ok"
    if command == "listing":
        LISTING[0] = query or None
        return b"ok"
    if command == "login_reply":
        LOGIN_REPLY[0] = query or None
        return b"ok"
    if command == "watch":
        WATCHES[key] = value
        return b"ok"
    if command == "watches":
        return "".join("%s=%s\n" % (k, v.replace("\n", "\\n")) for k, v in sorted(WATCHES.items())).encode("latin-1")
    if command == "writeaccess":
        return "".join(x + "\n" for x in WRITE_ACCESS).encode("latin-1")
    return None


def command_file(name):
    """A stored watch list as a page file, or None."""
    text = WATCHES.get(name)
    return text.encode("latin-1") if text is not None else None


def fill_array(spec):
    """Stores an array laid out with a fixed stride: "A,O,STRIDE,COUNT,S,T,FIRST"."""
    area, offset, stride, count, size, kind, first = (int(x) for x in spec.split(","))
    for i in range(count):
        STORE["%d,%d,%d,%d" % (area, offset + i * stride, size, kind)] = str(first + i)


def fields(text):
    """The '|'-terminated fields of a request, '||' inside a value kept as '|'."""
    out, cur, i = [], bytearray(), 0
    while i < len(text):
        c = text[i:i + 1]
        if c == b"|":
            if text[i + 1:i + 2] == b"|" and cur:
                cur += b"|"
                i += 2
                continue
            out.append(bytes(cur))
            cur = bytearray()
        else:
            cur += c
        i += 1
    return out


def answer(body):
    if not body.startswith(b"|"):
        return b""
    command = command_answer(body)
    if command is not None:
        return command
    if OPTIONS["reply"] != "none":
        return OPTIONS["reply"].replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")
    client_ids = OPTIONS["client_ids"] == "1"
    kind = body[1:2]
    if kind in (b"0", b"b"):
        parts = body[1:].split(b"|")
        count, items = (int(parts[1]), parts[2:]) if kind == b"0" else (int(parts[5]), parts[6:])
        keys = [b",".join(items[i * 5 + 1:i * 5 + 5]).decode("latin-1") for i in range(count)]
        limit = int(OPTIONS["too_many"])
        if limit and count > limit:
            return b"|???|???|???|"
        values = [STORE.get(k, "0").encode("latin-1").replace(b"|", ESCAPE) for k in keys]
        lead = [OPTIONS["client_id"].encode()] if client_ids else []
        return b"|" + b"|".join(lead + values) + b"|"
    head = re.match(rb"\|1\|(\d+)\||\|c\|-?\d+\|\|(\d+)\|", body)
    if head:
        count = int(head.group(1) or head.group(2))
        groups = fields(body[head.end():])
        for i in range(count):
            g = groups[i * 6:i * 6 + 6]
            STORE[",".join(x.decode("latin-1") for x in g[1:5])] = g[5].decode("latin-1")
        return b"|"
    return b""


def symbol_address(name):
    """The store key of a symbol of the pages folder's visu_ini.xml, or None."""
    if not PAGES:
        return None
    try:
        with open(os.path.join(PAGES, "visu_ini.xml"), "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return None
    for found, address in re.findall(r'<variable name="([^"]+)">([^<]+)</variable>', text):
        if found.lower() == name.lower():
            return ",".join(address.split(",")[:4])
    return None


def alarm_control(command, query):
    if command == "alarm" and "=" in query:
        name, value = query.split("=", 1)
        key = symbol_address(name)
        if key is None:
            return b"unknown"
        STORE[key] = value
        return b"ok"
    key = symbol_address(query)
    return b"unknown" if key is None else STORE.get(key, "0").encode("latin-1")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in separate writes: without this the body waits
    # for the client's delayed acknowledgement of the head.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/plain"):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        if target.path.startswith("/_sim/"):
            return self.reply(200, self.control(target.path[6:], urllib.parse.unquote(target.query)))
        rel = urllib.parse.unquote(target.path).lstrip("/")
        with LOCK:
            watch = command_file(os.path.basename(rel))
        if watch is not None:
            return self.reply(200, watch, "application/octet-stream")
        if PAGES:
            for path in (os.path.join(PAGES, rel), os.path.join(PAGES, os.path.basename(rel))):
                real = os.path.realpath(path)
                if real.startswith(os.path.realpath(PAGES)) and os.path.isfile(real):
                    with open(real, "rb") as f:
                        return self.reply(200, f.read(), "application/octet-stream")
        self.reply(404, b"not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with LOCK:
            REQUESTS.append(body)
            PATHS.append(self.path)
            if not getattr(self, "counted", False):
                self.counted = True
                CONNECTIONS[0] += 1
            status = int(OPTIONS["status"])
            out = answer(body) if status == 200 else b"error"
            fault = self.take_fault()
            form = OPTIONS["form"]
        if fault != "none":
            return self.misbehave(fault, out)
        if not urllib.parse.urlsplit(self.path).path.lower().endswith("webvisu.htm"):
            return self.reply(404, b"not found")
        self.answer_in_form(status, out, form)

    def take_fault(self):
        """The fault of this request; fault_times also counts down a status other than 200."""
        fault = OPTIONS["fault"]
        times = int(OPTIONS["fault_times"])
        if (fault != "none" or OPTIONS["status"] != "200") and times > 0:
            OPTIONS["fault_times"] = str(times - 1)
            if times == 1:
                OPTIONS["fault"] = "none"
                OPTIONS["status"] = "200"
        return fault

    def answer_in_form(self, status, out, form):
        if form == "crlf":
            # As some controllers end the text: a line end behind the last '|'.
            out, form = out + b"\r\n", "length"
        if form in ("xlength", "xchunked", "longer") and status == 200:
            # The body's first bytes with the head, the rest apart, so that it is read
            # by the framing the head gave.
            other = {"xlength": b"X-Original-Content-Length: 10\r\n", "xchunked": b"X-Transfer-Encoding: chunked\r\n",
                     "longer": b""}[form]
            kept = b"" if self.close_connection else b"Connection: keep-alive\r\n"
            # The bytes behind the body come with its last one: later ones no client could
            # tell from the next reply.
            cut = min(8, len(out) - 1)
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n%sContent-Length: %d\r\n%s\r\n%s"
                             % (other, len(out), kept, out[:cut]))
            self.wfile.flush()
            time.sleep(0.02)
            self.wfile.write(out[cut:] + (b"JUNK|" if form == "longer" else b""))
            return
        self.send_response(status)
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="plc"')
        if status == 204:
            self.end_headers()
            return
        self.send_header("Content-Type", "text/plain")
        if form in ("chunked", "latetrailer"):
            self.send_header("Transfer-Encoding", "chunked")
            self.keep_open()
            self.end_headers()
            for i in range(0, len(out), 7):
                piece = out[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            if form == "latetrailer":
                self.wfile.write(b"0\r\n")
                self.wfile.flush()
                time.sleep(0.1)
                self.wfile.write(b"\r\n")
            else:
                self.wfile.write(b"0\r\n\r\n")
        elif form == "close":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(out)
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(out)))
            self.keep_open()
            self.end_headers()
            self.wfile.write(out)

    def keep_open(self):
        # Said only when the connection stays; a request that did not ask to keep it
        # is answered without a Connection line and then closed, as many servers do.
        if not self.close_connection:
            self.send_header("Connection", "keep-alive")

    def misbehave(self, fault, out):
        self.close_connection = True
        if fault == "stall":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n|"
                             % (len(out) + 100))
            self.wfile.flush()
        elif fault == "stallunframed":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
                             + out[:len(out) // 2])
            self.wfile.flush()
        elif fault == "garbage":
            self.wfile.write(b"\x00\xff<<garbage, no HTTP>>\r\n\r\n" + bytes(range(256)))
            return
        elif fault == "reset":
            # Closed at once with no lingering: the peer gets a reset, not an orderly end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            os.close(self.connection.detach())
            return
        # silence and stall: nothing more until the client gives up (or the time is up).
        self.connection.settimeout(HOLD_SECONDS)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def control(self, command, query):
        with LOCK:
            out = command_control(command, query)
            if out is not None:
                return out
            if command == "requests":
                return b"".join(r + b"\n" for r in REQUESTS)
            if command == "store":
                return "".join(f"{k}={v}\n" for k, v in sorted(STORE.items())).encode("latin-1")
            if command == "paths":
                return "".join(p + "\n" for p in PATHS).encode("latin-1")
            if command == "connections":
                return b"%d" % CONNECTIONS[0]
            if command in ("alarm", "alarm_value"):
                return alarm_control(command, query)
            if command == "clear":
                REQUESTS.clear()
                PATHS.clear()
                CONNECTIONS[0] = 0
            elif command == "array":
                fill_array(query)
            elif command in ("set", "option") and "=" in query:
                key, value = query.split("=", 1)
                (STORE if command == "set" else OPTIONS)[key] = value
            return b"ok"


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def seed_current_visu():
    """A controller's CurrentVisu holds the visualization it shows, in upper case:
    the start page's STARTVISU until a panel writes another one."""
    key = symbol_address("currentvisu")
    if key is None:
        return
    try:
        with open(os.path.join(PAGES, "webvisu.htm"), "rb") as f:
            page = f.read().decode("latin-1")
    except OSError:
        return
    found = re.search(r'name="STARTVISU" value="([^"]*)"', page)
    if found:
        STORE.setdefault(key, found.group(1).upper())


def main():
    global PAGES
    parser = argparse.ArgumentParser()
    parser.add_argument("portfile")
    parser.add_argument("--pages")
    parser.add_argument("--option", action="append", default=[])
    args = parser.parse_args()
    PAGES = args.pages
    seed_current_visu()
    for o in args.option:
        key, value = o.split("=", 1)
        if key == "array":
            fill_array(value)
        else:
            OPTIONS[key] = value
    server = Server(("127.0.0.1", 0), Handler)
    tmp = args.portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.portfile)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
