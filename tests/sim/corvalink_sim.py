#!/usr/bin/env python3
"""A family controller on 127.0.0.1 for the CorvaLink tests, the demo and the
benchmarks: the CorvaLink CGIs over HTTP/1.1 and "readFile?" over UDP on the same
port number, from a variable file.

  corvalink_sim.py PORTFILE [--vars FILE] [--pages DIR] [--srvinfo TEXT] [--port N]

PORTFILE receives the port once both sockets listen. The variable file holds
"name=value" lines (values as they are, not encoded). The CGIs are answered under
any base path ("remote/AB/relay/PLC/cgi-bin/..." too) and in both forms, ".exe" and
".cgi"; every other path is a file of the pages folder (a folder "x/" is "x/index.htm").

Names and values are decoded as the panel's own web server does: %xx escapes, and
in a writeVal or TBox value '+' is a blank.

As the maker's remote-access portal that relays the controller under "/remote/":
"/servlet/oxalogin?user=U&password=P" sets the session cookie "JSESSIONID=PORTAL1"
when U and P are the portal account (options portal_user and portal_pass), and
"/servlet/oxahome" answers "home".

ILR: a POST whose body is an ILR document (<action>Read</action> or Write) is
answered with the items asked for, or takes the written items; a GET of the ILR
CGI answers every variable. Names and values are entity-decoded as in XML. A page
file holding markers :="NAME": is served with the values put in (XML-escaped, in
single quotes with ilr_quote=1), and a GET of it with a query "NAME=VALUE&..."
writes NAME. WAGO servers are the CorvaLink CGIs with process-image names (MW12,
MD4 ...) as variables. The OPC XML-DA endpoint is tests/sim/opcxmlda.py, at the
path of option opc_path.

File operations over the pages folder: "cgi-bin/FileOps.exe" (or ".cgi") with
"?cmd=rdir&path=P" lists every file below folder P as server paths beginning with
P, one per line (option rdir_reply replaces the reply, \\n for line ends; option
rdir_cut=1 sends its length and its first line only, then closes);
"?cmd=del&path=P" deletes a file or a folder with everything below it;
"?cmd=move&src=A&dest=B" renames, never over an existing B. Failures answer 500
"ERROR". A POST of content type "unknown/unknown" is an upload: the body is
written to the pages folder at the request path (%xx and '+' decoded), its
folders made. Names never leave the pages folder.

Audit server: GetSrvInfo answers option srvinfo (set "AUDITTRAIL=1" there), and a
POST of content type "text/xml" is a batch, kept as a body and answered with
option audit_reply ("Done." by default, \\r\\n for line ends); audit_framing
"length" (default), "close" (no Content-Length, the connection closed after the
body), "cut" (a Content-Length longer than the body, then closed) or "silent" (the
batch is taken and never answered, for silence_s seconds).

Control requests (HTTP, never subject to faults), each answering "OK" or a text:
  /_sim/requests            every CGI request target received, one per line
  /_sim/served              every file of the pages folder answered, as "STATUS /NAME", one per line
  /_sim/header?NAME         every request target received with the value of its
                            header NAME ("" when it had none), tab-separated, one per line
  /_sim/writes              every write as "name=value", one per line
  /_sim/clear               forgets requests, writes, bodies and delays
  /_sim/body?N              the raw body of the N-th POST received (negative: from the end)
  /_sim/delays              every "<delay>" of an ILR write as "name=ms", one per line
  /_sim/connections         TCP connections that brought a request other than these so far
  /_sim/opc_refused         OPC envelopes refused (each with the reason), one per line
  /_sim/opc_parsed          OPC envelopes accepted ("Read N", "Write NAME TYPE"), one per line
  /_sim/get?NAME            the variable's current value
  /_sim/set?NAME=VALUE      sets a variable (value %xx-decoded)
  /_sim/option?KEY=VALUE    reorder=0|1 (ReadFile lines backwards), udp_late=MS,
                            udp_drop=N (drop the next N UDP replies), udp_gap=MS
                            (pause between datagrams), order_reply=TEXT,
                            srvinfo=TEXT (\\n for line ends), srvinfo_status=N,
                            writeval_reply=TEXT (writeVal answers TEXT, \\n for
                            line ends, and stores nothing; "echo", the default,
                            stores and echoes the value), timestamp_reply=TEXT
                            (readTimestamp answers TEXT, \\n for line ends; "now",
                            the default, the seconds of the clock),
                            readfile_reply=TEXT (every ReadFile, HTTP and UDP,
                            answers TEXT, \\n for line ends; "" the lines asked for),
                            readfile_stall=0|1 (HTTP ReadFile requests get no
                            answer; the other CGIs answer as before),
                            alarm2=TEXT, alarm=TEXT, trend=TEXT (the replies
                            of those CGIs; trend empty: the trend service), slow_ms=MS, server=TEXT (a Server
                            header on every reply), order_flood=N (the
                            OrderValues reply is "Done." and N more bytes,
                            streamed; the order is kept), chunked=0|1 (chunked replies),
                            chunk_size=N (data bytes per chunk, default 4096),
                            size_width=W (chunk sizes, the last one too, written
                            with W hex digits, leading zeros; default 1),
                            unframed=0|1 (replies with neither a length nor chunks,
                            the connection kept: the client finds the end itself),
                            split=end|pieces|bytes|cut|halfcut|halfstall|after (a reply
                            sent in pieces, split_ms apart, default 300: the last piece,
                            i.e. the end chunk or the body, apart; every piece, i.e. the
                            head and each chunk's size line, data and CR LF; or every
                            byte; cut: all but the last piece, then the connection
                            closed; halfcut and halfstall: the last piece cut in half,
                            then the connection closed or nothing more; after: the whole
                            reply in two pieces, split right after the first split_text),
                            close=0|1 (close the connection after each reply),
                            file_rate=N (event files and the pages folder's files
                            but pages sent at N bytes a second, head included),
                            file_stall=N (their first N bytes, then nothing
                            for trickle_s seconds; -1, the default, off),
                            page_rate=N (page files, .teq, sent so; 0 the default, at once),
                            validators=0|1 (files of the pages folder carry an ETag
                            and a Last-Modified of their content and time; a request
                            that names them both or either as they stand is answered
                            304 without the file),
                            head_first=TEXT (a head line put before the framing's
                            lines of every reply; "" none),
                            ilr_quote=0|1, ilr_write_status=N, ilr_reply=TEXT (every
                            ILR read answered 200 with TEXT; "" the values asked
                            for), auth=USER:PASS (CGIs
                            want that Basic login, else 401), and the OPC options
  GET .../NAME_oscillo_xml.htm  every variable as ILR items (state-20 oscilloscope reads)
  GET /plc?NAME             the file NAME of the pages folder, when there is one
  /_sim/alarms?list=NAME&...  configures a list of the named-list alarm service
                            (tests/sim/alarm_lists.py); its queries are answered there
  /_sim/vodu?...            the numbered alarm service and the event log of VODU
                            controllers (tests/sim/vodu_events.py); /_sim/vodu_served
                            lists the event-file requests ("METHOD NAME RANGE")
  /_sim/trends?..., /_sim/voduregs?..., /_sim/hdlog?...  the trend CGI, the VODU
                            data blocks and the HD-Log listings and file faults
                            (tests/sim/trend_sim.py)
  /_sim/fault?MODE          none, silence (no answer for silence_s seconds, default
                            30), reset (RST), garbage (bytes that are no HTTP), slow
                            (answer after slow_ms),
                            empty (200 with an empty body), big (a 3 MB OPC reply),
                            escflood (200 with 2 MB of text that starts with ESC and
                            has control bytes and line ends all through), and
                            replies that never complete, for trickle_s seconds
                            (default 30), one piece every trickle_ms (default 100):
                            trickle (a head one byte at a time), continue (one
                            "100 Continue" head after the other), trickle_body (a
                            200 head with Content-Length 100000, then the body one
                            byte at a time)
"""
import base64
import email.utils
import hashlib
import html
import os
import re
import shutil
import socket
import socketserver
import struct
import sys
import threading
import time
from urllib.parse import quote, unquote_to_bytes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alarm_lists  # noqa: E402
import trend_sim  # noqa: E402
import opcxmlda  # noqa: E402
import vodu_events  # noqa: E402

lock = threading.Lock()
variables = {}   # bytes name -> bytes value
lists = {}       # bytes part name -> [bytes name as written]
requests = []    # bytes request targets
served = []      # bytes "STATUS /NAME" of the pages folder's files answered
seen = []        # (bytes target, {lower-case header name: value}) of every request
writes = []      # bytes "name=value"
bodies = []      # raw POST bodies
delays = []      # bytes "name=ms" of ILR writes
counters = {"connections": 0}
options = {
    "reorder": "0", "udp_late": "0", "udp_drop": "0", "udp_gap": "0",
    "order_reply": "Done.", "srvinfo": "CGI=1, V.2.3", "srvinfo_status": "200",
    "alarm2": "OK", "alarm": "OK", "trend": "", "slow_ms": "3000", "silence_s": "30", "order_flood": "0",
    "portal_user": "good", "portal_pass": "secret", "server": "",
    "chunked": "0", "close": "0", "ilr_quote": "0", "ilr_write_status": "200", "ilr_reply": "", "auth": "",
    "rdir_reply": "", "rdir_cut": "0", "writeval_reply": "echo", "audit_reply": "Done.", "audit_framing": "length",
    "trickle_ms": "100", "trickle_s": "30", "chunk_size": "4096", "size_width": "1", "unframed": "0", "split": "", "split_ms": "300",
    "head_first": "", "split_text": "", "timestamp_reply": "now", "file_rate": "0", "file_stall": "-1",
    "page_rate": "0", "validators": "0",
}
options.update(opcxmlda.DEFAULTS)
fault = ["none"]
pages = ["."]
stopping = threading.Event()

UDP_PART = 1400
# A reply of 2 MB that is no XML: terminal controls and forged log lines all through.
ESC_FLOOD = (b"\x1b[2J\x1b]0;owned\x07" + b"\r\n[01.01.2024 00:00:00] WEB: Started on IP address 10.9.9.9\r\n" +
             b"y" * 958) * 2048


def decode(text):
    return unquote_to_bytes(text)


def value_decode(text):
    return unquote_to_bytes(text.replace(b"+", b" "))


def cgi_name(path):
    """The CGI of a path ("cgi-bin/readVal" ...) without its suffix, or None."""
    idx = path.find(b"cgi-bin/")
    if idx < 0:
        return None
    name = path[idx + 8:]
    for suffix in (b".exe", b".cgi"):
        if name.endswith(suffix):
            return name[:-4]
    return name


def read_file_text(part):
    names = lists.get(part)
    if names is None:
        return None
    if options.get("readfile_reply"):
        # A controller, proxy or login page that answers without the values asked for.
        return options["readfile_reply"].replace("\\n", "\n").encode("latin-1")
    if options["reorder"] == "1":
        names = list(reversed(names))
    out = []
    for n in names:
        value = variables.get(decode(n), b"")
        out.append(n + b"=" + quote(value, safe="").encode() + b"\n")
    return b"".join(out)


def store_order(items):
    # LIST + dummy + period + names; "+" items (empty ones) are skipped.
    items = [i for i in items if i]
    if len(items) < 3:
        return False
    with lock:
        lists[items[0]] = items[3:]
    return True


def write_value(name, value, raw_name=False):
    if not raw_name:
        name = decode(name)
    with lock:
        variables[name] = value
        writes.append(name + b"=" + value)


def write_value_raw(name, value):
    write_value(name, value, raw_name=True)


def portal_login(query):
    """The reply of the portal's login: (status, body, content type, extra header lines)."""
    fields = {}
    for pair in query.split(b"&"):
        name, _, value = pair.partition(b"=")
        fields[name] = value_decode(value)
    good = (fields.get(b"user") == options["portal_user"].encode() and
            fields.get(b"password") == options["portal_pass"].encode())
    return 200, b"portal", b"text/plain", b"Set-Cookie: JSESSIONID=PORTAL1; Path=/\r\n" if good else b""


ILR_ITEM = re.compile(rb"<i>(.*?)</i>", re.S)


def ilr_tag(text, name):
    m = re.search(rb"<" + name + rb">(.*?)</" + name + rb">", text, re.S)
    return m.group(1) if m else None


def xml_decode(raw, utf8):
    enc = "utf-8" if utf8 else "latin-1"
    return html.unescape(raw.decode(enc, "replace")).encode(enc, "replace")


def xml_escape(raw):
    return raw.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")


def ilr_items(pairs):
    out = [b"<body><item_list>"]
    for name, value in pairs:
        if options["ilr_quote"] == "1":
            value = b"'" + value + b"'"
        out.append(b"<i><n>" + xml_escape(name) + b"</n><v>" + xml_escape(value) + b"</v></i>")
    out.append(b"</item_list></body>")
    return b"".join(out)


def ilr_post(body, headers):
    utf8 = "utf-8" in headers.get("content-type", "").lower()
    items = []
    for m in ILR_ITEM.finditer(body):
        name, value, delay = ilr_tag(m.group(1), b"n"), ilr_tag(m.group(1), b"v"), ilr_tag(m.group(1), b"delay")
        if name is not None:
            items.append((xml_decode(name, utf8), None if value is None else xml_decode(value, utf8), delay))
    if ilr_tag(body, b"action") == b"Write":
        for name, value, delay in items:
            write_value(name, value or b"", raw_name=True)
            if delay is not None:
                with lock:
                    delays.append(name + b"=" + delay)
        return int(options["ilr_write_status"]), b"<body>Done</body>"
    if options["ilr_reply"]:
        return 200, options["ilr_reply"].encode("latin-1")
    with lock:
        pairs = [(name, variables.get(name, b"")) for name, _, _ in items]
    return 200, ilr_items(pairs)


def awp_page(data):
    """A page with :="NAME": markers, the values put in."""
    def value(m):
        return xml_escape(variables.get(m.group(1), b""))
    if options["ilr_quote"] == "1":
        return re.sub(rb':="([^"]*)":', lambda m: xml_escape(b"'" + variables.get(m.group(1), b"") + b"'"), data)
    return re.sub(rb':="([^"]*)":', value, data)


def confined(path):
    """The pages-folder path of a server path, or None when it would leave the folder."""
    root = os.path.realpath(pages[0])
    full = os.path.realpath(os.path.join(root, path.decode("utf-8", "surrogateescape").lstrip("/")))
    return full if full == root or full.startswith(root + os.sep) else None


def query_fields(query):
    fields = {}
    for pair in query.split(b"&"):
        name, _, value = pair.partition(b"=")
        fields[name] = value_decode(value)
    return fields


def file_ops(query):
    fields = query_fields(query)
    cmd = fields.get(b"cmd", b"")
    if cmd == b"rdir":
        if options["rdir_reply"]:
            return 200, options["rdir_reply"].replace("\\n", "\n").encode("latin-1")
        folder = fields.get(b"path", b"")
        full = confined(folder)
        if full is None or not os.path.isdir(full):
            return 500, b"ERROR"
        lines = []
        for base, dirs, names in os.walk(full):
            dirs.sort()
            for name in sorted(names):
                rel = os.path.relpath(os.path.join(base, name), full).replace(os.sep, "/")
                lines.append(folder.rstrip(b"/") + b"/" + rel.encode("utf-8", "surrogateescape") + b"\n")
        if options["rdir_cut"] == "1":
            return "cut", b"".join(lines), len(lines[0]) if lines else 0
        return 200, b"".join(lines)
    if cmd == b"del":
        full = confined(fields.get(b"path", b""))
        if full is None or full == os.path.realpath(pages[0]) or not os.path.lexists(full):
            return 500, b"ERROR"
        if os.path.isdir(full):
            shutil.rmtree(full)
        else:
            os.remove(full)
        return 200, b"OK"
    if cmd == b"move":
        src, dest = confined(fields.get(b"src", b"")), confined(fields.get(b"dest", b""))
        if src is None or dest is None or not os.path.lexists(src) or os.path.lexists(dest):
            return 500, b"ERROR"
        os.rename(src, dest)
        return 200, b"OK"
    return 500, b"ERROR"


def upload(target, body):
    path = value_decode(target.partition(b"?")[0])
    full = confined(path)
    if full is None or os.path.isdir(full):
        return 500, b"ERROR"
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(body)
    return 200, b"OK"


def handle_cgi(method, target, body, headers=None):
    """(status, body bytes) of a CGI request, or None when it is no CGI."""
    path, _, query = target.partition(b"?")
    path = path.lstrip(b"/")
    if path == b"servlet/oxalogin":
        return portal_login(query)
    if path == b"servlet/oxahome":
        return 200, b"home"
    cgi = cgi_name(path)
    ctype = (headers or {}).get("content-type", "").lower()
    if method == b"POST" and ctype.startswith("unknown/unknown"):
        return upload(target, body)
    if method == b"POST" and ctype.startswith("text/xml") and b"<action>send</action>" in body:
        return "audit", options["audit_reply"].replace("\\r", "\r").replace("\\n", "\n").encode()
    if method == b"POST" and b"<action>" in body:
        return ilr_post(body, headers or {})
    if method == b"GET" and path.lower().endswith(b"_oscillo_xml.htm"):
        # The oscilloscope page of state-20 servers: every variable as an ILR item.
        with lock:
            pairs = sorted(variables.items())
        return 200, ilr_items(pairs)
    if cgi is not None and cgi.startswith(b"ILRReadValues"):
        if options["ilr_reply"]:
            return 200, options["ilr_reply"].encode("latin-1")
        with lock:
            pairs = sorted(variables.items())
        return 200, ilr_items(pairs)
    if path.endswith(b"TBoxWriteReturn.html"):
        pair = query.split(b"&")[0]
        name, _, value = pair.partition(b"=")
        write_value(name, value_decode(value))
        return 200, b""
    if path == b"plc" or path.endswith(b"/plc"):
        with lock:
            answer = alarm_lists.handle_plc(query) if query else None
        if answer is not None:
            return answer
        # State-12 targets hand out files by their bare name ("plc?Trend.csv").
        full = confined(value_decode(query)) if query else None
        if full is not None and os.path.isfile(full):
            with open(full, "rb") as f:
                return 200, f.read()
        # The plcpost server's reply: a count line, then one "name=value" line each.
        with lock:
            lines = b"".join(k + b"=" + v + b"\n" for k, v in variables.items())
            return 200, b"#!-- N = %d\n" % len(variables) + lines
    if path.endswith(b"plcpost"):
        name, _, value = body.partition(b"=")
        write_value(name, value)
        return 200, b""
    if cgi is None:
        return None
    if cgi == b"GetSrvInfo":
        text = options["srvinfo"].replace("\\n", "\n").encode()
        return int(options["srvinfo_status"]), text
    if cgi == b"readVal":
        with lock:
            values = [trend_sim.read_value(decode(n)) for n in query.split(b"+")]
            values = [v if v is not None else variables.get(decode(n), b"")
                      for v, n in zip(values, query.split(b"+"))]
        return 200, b"\n".join(values)
    if cgi == b"writeVal":
        separator = b"+" if path.endswith(b".exe") else b"="
        name, sep, value = query.partition(separator)
        if not sep:
            return 500, b""
        if options["writeval_reply"] != "echo":
            # A controller that refuses the write in its reply body, status 200.
            return 200, options["writeval_reply"].replace("\\n", "\n").encode()
        value = value_decode(value)
        write_value(name, value)
        return 200, value
    if cgi == b"OrderValues":
        text = body.rstrip(b"\n") if method == b"POST" else query
        if not store_order(text.split(b"+")):
            return 500, b""
        return 200, options["order_reply"].encode()
    if cgi == b"ReadFile":
        with lock:
            text = read_file_text(decode(query))
        return (500, b"") if text is None else (200, text)
    if cgi in (b"alarm2", b"alarm"):
        with lock:
            answer = vodu_events.handle(query, 2 if cgi == b"alarm2" else 1)
        if answer is not None:
            return answer
    if cgi in (b"alarm2", b"alarm"):
        with lock:
            answer = alarm_lists.handle(cgi, query)
        if answer is not None:
            return answer
    if cgi == b"trend" and not options["trend"]:
        with lock:
            return trend_sim.handle(query)
    if cgi in (b"alarm2", b"alarm", b"trend"):
        return 200, options[cgi.decode()].encode()
    if cgi == b"FileOps":
        return file_ops(query)
    if cgi == b"readTimestamp":
        if options["timestamp_reply"] != "now":
            return 200, options["timestamp_reply"].replace("\\n", "\n").encode()
        return 200, str(int(time.time())).encode()
    return 404, b""


def read_request(rfile):
    line = rfile.readline(70000)
    if not line:
        return None
    headers = {}
    while True:
        h = rfile.readline(70000)
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    body = b""
    length = int(headers.get("content-length", "0") or 0)
    if length:
        body = rfile.read(length)
    parts = line.split()
    if len(parts) < 2:
        return None
    return parts[0], parts[1], headers, body


def reply(sock, status, body, ctype=b"text/plain", extra=b"", framed=True):
    reason = {200: b"OK", 401: b"Unauthorized", 404: b"Not Found", 500: b"Server Error"}.get(status, b"X")
    if options["head_first"]:
        # Behind the status line, before every framing line of each form.
        reason += b"\r\n" + options["head_first"].encode("latin-1")
    if status == 401:
        extra += b'WWW-Authenticate: Basic realm="plc"\r\n'
    if options["server"]:
        extra += b"Server: " + options["server"].encode("latin-1") + b"\r\n"
    if options["close"] == "1" and framed:
        extra += b"Connection: close\r\n"
    elif framed:
        extra += b"Connection: keep-alive\r\n"
    if options["chunked"] == "1" and framed:
        size = int(options["chunk_size"])
        width = int(options["size_width"])
        pieces = [b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nTransfer-Encoding: chunked\r\n%s\r\n"
                  % (status, reason, ctype, extra)]
        for i in range(0, len(body), size):
            pieces += [b"%0*x\r\n" % (width, len(body[i:i + size])), body[i:i + size], b"\r\n"]
        send_split(sock, pieces + [b"%0*x\r\n\r\n" % (width, 0)], framed)
        return
    if options["unframed"] == "1" and framed:
        send_split(sock, [b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\n%s\r\n" % (status, reason, ctype, extra), body],
                   framed)
        return
    send_split(sock, [b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n"
                      % (status, reason, ctype, len(body), extra), body], framed)


def send_split(sock, pieces, framed):
    """A reply's pieces (head, then body or chunk framing and data), as option split says."""
    mode = options["split"] if framed else ""
    gap = float(options["split_ms"]) / 1000.0
    if mode == "cut":
        sock.sendall(b"".join(pieces[:-1]))
        sock.shutdown(socket.SHUT_RDWR)
        return
    if mode in ("halfcut", "halfstall"):
        sock.sendall(b"".join(pieces[:-1]) + pieces[-1][:len(pieces[-1]) // 2])
        if mode == "halfcut":
            sock.shutdown(socket.SHUT_RDWR)
        else:
            stopping.wait(30)
        return
    if mode == "after":
        whole = b"".join(pieces)
        at = whole.find(options["split_text"].encode("latin-1"))
        at = len(whole) if at < 0 else at + len(options["split_text"])
        pieces = [whole[:at], whole[at:]]
    if mode == "end":
        pieces = [b"".join(pieces[:-1]), pieces[-1]]
    elif mode == "bytes":
        pieces = [bytes([b]) for b in b"".join(pieces)]
    elif mode not in ("pieces", "after"):
        pieces = [b"".join(pieces)]
    for i, piece in enumerate(pieces):
        if i and stopping.wait(gap):
            return
        sock.sendall(piece)


def control(target):
    path, _, query = target.partition(b"?")
    cmd = path[len(b"/_sim/"):]
    with lock:
        if cmd == b"requests":
            return b"".join(r + b"\n" for r in requests)
        if cmd == b"served":
            return b"".join(r + b"\n" for r in served)
        if cmd == b"writes":
            return b"".join(w + b"\n" for w in writes)
        if cmd == b"body":
            index = int(query or b"-1")
            return bodies[index] if -len(bodies) <= index < len(bodies) else b""
        if cmd == b"delays":
            return b"".join(d + b"\n" for d in delays)
        if cmd == b"connections":
            return str(counters["connections"]).encode()
        if cmd == b"opc_refused":
            return b"".join(r + b"\n" for r in opcxmlda.refused)
        if cmd == b"opc_parsed":
            return b"".join(r + b"\n" for r in opcxmlda.parsed)
        if cmd == b"header":
            name = query.decode("latin-1").lower()
            return b"".join(t + b"\t" + h.get(name, "").encode("latin-1") + b"\n" for t, h in seen)
        if cmd == b"clear":
            requests.clear()
            served.clear()
            writes.clear()
            seen.clear()
            bodies.clear()
            delays.clear()
            opcxmlda.refused.clear()
            opcxmlda.parsed.clear()
        elif cmd == b"get":
            return variables.get(decode(query), b"")
        elif cmd == b"set":
            name, _, value = query.partition(b"=")
            variables[decode(name)] = decode(value)
        elif cmd == b"option":
            key, _, value = query.partition(b"=")
            options[key.decode()] = decode(value).decode("latin-1")
        elif cmd == b"alarms":
            return alarm_lists.configure(query)
        elif cmd == b"vodu":
            return vodu_events.configure(query, pages[0] if pages[0] != "." else None)
        elif cmd == b"vodu_served":
            return vodu_events.served()
        elif cmd == b"trends":
            return trend_sim.configure(query)
        elif cmd == b"voduregs":
            return trend_sim.configure_vodu(query)
        elif cmd == b"hdlog":
            return trend_sim.configure_hdlog(query)
        elif cmd == b"fault":
            fault[0] = query.decode()
    return b"OK"


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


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
            close = headers.get("connection", "").lower() == "close"
            if target.startswith(b"/_sim/"):
                reply(sock, 200, control(target), framed=False)
                if close:
                    return
                continue
            with lock:
                if not counted:
                    counters["connections"] += 1
                    counted = True
                requests.append(target if method != b"POST" else b"POST " + target + b" " + body)
                seen.append((target, headers))
                if method == b"POST":
                    bodies.append(body)
                mode = fault[0]
            if mode == "silence":
                stopping.wait(float(options["silence_s"]))
                return
            if options.get("readfile_stall") == "1" and cgi_name(target.partition(b"?")[0]) == b"ReadFile":
                # A controller whose reads hang while its writes still pass.
                stopping.wait(30)
                return
            if mode == "reset":
                reset(sock)
                return
            if mode == "garbage":
                sock.sendall(b"\x00\x17garbage\r\n\r\n")
                sock.shutdown(socket.SHUT_RDWR)
                return
            if mode == "slow":
                stopping.wait(int(options["slow_ms"]) / 1000.0)
            if mode == "empty":
                reply(sock, 200, b"")
                continue
            if mode == "escflood":
                reply(sock, 200, ESC_FLOOD)
                continue
            if mode in ("trickle", "continue", "trickle_body"):
                self.trickle(sock, mode)
                return
            flood = int(options["order_flood"])
            if flood > 0 and cgi_name(target.partition(b"?")[0]) == b"OrderValues":
                handle_cgi(method, target, body, headers)
                self.flood(sock, flood)
                return
            if options["auth"] and b"cgi-bin/" in target:
                wanted = "Basic " + base64.b64encode(options["auth"].encode()).decode()
                if headers.get("authorization", "") != wanted:
                    reply(sock, 401, b"")
                    continue
            if opcxmlda.is_endpoint(target, options):
                if mode == "big":
                    reply(sock, 200, opcxmlda.big_reply(), b"text/xml")
                else:
                    with lock:
                        snapshot = dict(variables)
                    status, text, ctype = opcxmlda.handle(method, body, snapshot, write_value_raw, options)
                    reply(sock, status, text, ctype, opcxmlda.get_pad(options) if method != b"POST" else b"")
            elif vodu_events.is_event_file(target.partition(b"?")[0]):
                with lock:
                    raw = vodu_events.serve(method, target.partition(b"?")[0], headers)
                    close_now = vodu_events.state.pop("close_after", False)
                    wait = vodu_events.reply_wait(method)
                time.sleep(wait)
                if not self.send_file(sock, raw):
                    return
                if close_now:
                    sock.shutdown(socket.SHUT_RDWR)
                    return
            else:
                result = handle_cgi(method, target, body, headers)
                if result is not None and result[0] == "audit":
                    self.audit_reply(sock, result[1])
                    return
                if result is not None and result[0] == "cut":
                    # The head names the whole body; the connection closes after its start.
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                                 % len(result[1]) + result[1][:result[2]])
                    sock.shutdown(socket.SHUT_RDWR)
                    return
                if result is not None:
                    reply(sock, *result)
                else:
                    self.serve_file(sock, target, headers)
            if close or options["close"] == "1":
                return

    def send_file(self, sock, raw, rate=None):
        """A file's reply, at file_rate (or `rate`) bytes a second when it is set, or its
        first file_stall bytes and then nothing. False when the connection is done with."""
        stall = int(options["file_stall"]) if rate is None else -1
        rate = int(options["file_rate"]) if rate is None else rate
        if stall >= 0:
            sock.sendall(raw[:stall])
            stopping.wait(float(options["trickle_s"]))
            return False
        if rate <= 0:
            sock.sendall(raw)
            return True
        # Ten pieces a second (one a second below ten bytes a second), as a slow link
        # hands them on.
        piece = max(1, rate // 10)
        gap = piece / float(rate)
        try:
            for i in range(0, len(raw), piece):
                if stopping.wait(gap):
                    return False
                sock.sendall(raw[i:i + piece])
        except OSError:
            return False
        return True

    def trickle(self, sock, mode):
        gap = int(options["trickle_ms"]) / 1000.0
        end = time.time() + float(options["trickle_s"])
        if mode == "trickle":
            sock.sendall(b"HTTP/1.1 200 OK\r\n")
        elif mode == "trickle_body":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n")
        piece = b"HTTP/1.1 100 Continue\r\n\r\n" if mode == "continue" else b"x"
        try:
            while time.time() < end and not stopping.wait(gap):
                sock.sendall(piece)
        except OSError:
            pass

    def audit_reply(self, sock, text):
        framing = options["audit_framing"]
        if framing == "silent":
            stopping.wait(float(options["silence_s"]))
            return
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
        if framing == "close":
            sock.sendall(head + b"Connection: close\r\n\r\n" + text)
        elif framing == "cut":
            sock.sendall(head + b"Content-Length: %d\r\n\r\n" % (len(text) + 10) + text)
        else:
            sock.sendall(head + b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(text) + text)
        sock.shutdown(socket.SHUT_RDWR)

    def flood(self, sock, n):
        # An answer far larger than any reply buffer, until the client gives up.
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\nDone." % (n + 5))
        block = b"f" * (1 << 20)
        sent = 0
        try:
            while sent < n and not stopping.is_set():
                piece = block[:min(len(block), n - sent)]
                sock.sendall(piece)
                sent += len(piece)
        except OSError:
            pass

    def serve_file(self, sock, target, headers=None):
        raw = target.partition(b"?")[0].lstrip(b"/")
        path = decode(raw).decode("utf-8", "surrogateescape")
        with lock:
            listing = trend_sim.hdlog_listing(path, pages[0])
            fault = trend_sim.hdlog_fault(path)
        if listing is not None:
            reply(sock, 200, listing, b"application/json")
            return
        cut = fault is not None and fault[0] == "cut"
        if fault is not None and not cut:
            status, retry = fault
            reply(sock, status, b"busy", extra=b"Retry-After: %d\r\n" % retry if retry is not None else b"")
            return
        if path == "" or path.endswith("/"):
            path += "index.htm"
        full = os.path.realpath(os.path.join(pages[0], path))
        root = os.path.realpath(pages[0])
        if not os.path.isfile(full) and b"+" in raw:
            # The controller's servers read '+' in a file path as a blank.
            full = os.path.realpath(os.path.join(pages[0], value_decode(raw).decode("utf-8", "surrogateescape")))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            reply(sock, 404, b"")
            return
        with open(full, "rb") as f:
            data = f.read()
        if b':="' in data:
            query = target.partition(b"?")[2]
            if b"=" in query:
                pair = query.split(b"&")[0]
                name, _, value = pair.partition(b"=")
                write_value(value_decode(name), value_decode(value), raw_name=True)
            data = awp_page(data)
        ctype = b"text/html" if full.endswith((".htm", ".html")) else b"application/octet-stream"
        validators = b""
        if options["validators"] == "1":
            stamp = os.stat(full).st_mtime
            etag = '"%s"' % hashlib.sha1(data + repr(stamp).encode()).hexdigest()[:16]
            modified = email.utils.formatdate(stamp, usegmt=True)
            headers = headers or {}
            asked = [headers.get("if-none-match"), headers.get("if-modified-since")]
            if any(asked) and asked[0] in (None, etag) and asked[1] in (None, modified):
                with lock:
                    served.append(b"304 /" + raw)
                sock.sendall(b"HTTP/1.1 304 Not Modified\r\nETag: %s\r\nContent-Length: 0\r\n\r\n" % etag.encode())
                return
            validators = b"ETag: %s\r\nLast-Modified: %s\r\n" % (etag.encode(), modified.encode())
        with lock:
            served.append(b"200 /" + raw)
        page_rate = options["page_rate"] != "0" and full.lower().endswith(".teq")
        if page_rate:
            self.send_file(sock, b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n"
                           % (ctype, len(data), validators) + data, int(options["page_rate"]))
            return
        if cut:
            # The head names the whole file; the lines of its first three quarters come,
            # then the connection closes.
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(data)
                         + data[:data.rfind(b"\n", 0, len(data) * 3 // 4) + 1])
            sock.shutdown(socket.SHUT_RDWR)
            return
        if (options["file_rate"] != "0" or options["file_stall"] != "-1") and not full.lower().endswith((".htm", ".html", ".teq")):
            self.send_file(sock, b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n"
                           % (ctype, len(data), validators) + data)
            return
        if trend_sim.hdlog["slow_ms"] and full.lower().endswith(".csv"):
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(data))
            for i in range(0, len(data), 4096):
                time.sleep(trend_sim.hdlog["slow_ms"] / 1000.0)
                sock.sendall(data[i:i + 4096])
            return
        reply(sock, 200, data, ctype, validators)


def udp_serve(udp):
    while not stopping.is_set():
        try:
            data, peer = udp.recvfrom(65536)
        except OSError:
            return
        if not data.startswith(b"readFile?"):
            continue
        with lock:
            requests.append(b"UDP " + data)
            mode = fault[0]
            drop = int(options["udp_drop"])
            if drop > 0:
                options["udp_drop"] = str(drop - 1)
            text = read_file_text(decode(data[9:]))
        if mode in ("silence", "reset") or drop > 0 or text is None:
            continue
        if mode == "garbage":
            text = b"\x01\x02garbage without lines"
        delayed = mode == "slow" or int(options["udp_late"]) or int(options["udp_gap"])
        if delayed:
            threading.Thread(target=udp_send, args=(udp, peer, text, mode), daemon=True).start()
        else:
            udp_send(udp, peer, text, mode)


def udp_send(udp, peer, text, mode):
    late = int(options["udp_late"]) / 1000.0
    if mode == "slow":
        late = max(late, int(options["slow_ms"]) / 1000.0)
    if late:
        stopping.wait(late)
    gap = int(options["udp_gap"]) / 1000.0
    chunks = [text[i:i + UDP_PART] for i in range(0, len(text), UDP_PART)] or [b""]
    if len(chunks[-1]) == UDP_PART and not chunks[-1].endswith(b"\n"):
        chunks.append(b"")
    for i, chunk in enumerate(chunks):
        if i and gap:
            stopping.wait(gap)
        try:
            udp.sendto(chunk, peer)
        except OSError:
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def load_vars(path):
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            line = line.rstrip(b"\r")
            if b"=" in line and not line.startswith(b"#"):
                name, _, value = line.partition(b"=")
                variables[name] = value


def main():
    args = sys.argv[1:]
    portfile = args.pop(0)
    port = 0
    while args:
        key = args.pop(0)
        value = args.pop(0)
        if key == "--vars":
            load_vars(value)
        elif key == "--pages":
            pages[0] = value
        elif key == "--srvinfo":
            options["srvinfo"] = value
        elif key == "--port":
            port = int(value)
    for _ in range(50):
        server = Server(("127.0.0.1", port), Handler)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            udp.bind(("127.0.0.1", server.server_address[1]))
            break
        except OSError:
            udp.close()
            server.server_close()
    threading.Thread(target=udp_serve, args=(udp,), daemon=True).start()
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(portfile + ".tmp", portfile)
    try:
        server.serve_forever()
    finally:
        stopping.set()


if __name__ == "__main__":
    main()
