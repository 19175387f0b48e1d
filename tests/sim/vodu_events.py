"""The numbered alarm service and the alarm event log of VODU controllers, for the
controller simulator: "cgi-bin/alarm2.exe?" queries that do not begin "list=" or
"cgiVer=" ("open&NAME", "N&cfg&log", "N&ram&log", "N&dir&log", "N&del&log"), and the
event files below the event folder, read with byte ranges.

Configured with the control request /_sim/vodu?KEY=VALUE&... (values %xx-decoded):
  reset=1          everything back to the start
  list=NAME        the list opened by "open&NAME" gets number=N (default 0)
  open=TEXT        the reply of every open ("-3": refused)
  folder=TEXT      the event folder of the "cfg&log" reply ("/EVT"); letter=L ("D")
  cfg=TEXT         the "cfg&log" reply as it is
  ram=N            N RAM events, numbers 1..N, one a minute from time base=HEX
                   (5F3A1B00), alarm 10 + n % 5, state n % 3, group n % 4, prio n % 8
  ramtext=TEXT     the RAM reply as it is ("\\n" for line ends)
  file=NAME&events=K&start=N&base=HEX   an event file of K events numbered N..
                   one a minute from time base (the file is added to the listing)
  dir=TEXT         the listing as it is
  del=TEXT         the reply of "del&log" ("Done")
  fault=MODE       the next event-file requests: 416 (ranged GETs answer 416),
                   head=N (HEADs answer N), 503:S (answer 503 with Retry-After S,
                   `count` times, default 1), 500, noranges (the whole file, 200)
  count=N          how many requests the 503 fault answers
The event files are also written to the simulator's page folder when it is given,
so nginx serves the same bytes.
"""
import os
from urllib.parse import unquote_to_bytes

state = {}


def reset():
    state.clear()
    state.update({
        "lists": {}, "open": None, "folder": "/EVT", "letter": "D", "cfg": None,
        "ram": [], "ramtext": None, "files": {}, "dir": None, "del": "Done",
        "fault": "", "count": 1, "served": [],
    })


reset()


def event_line(number, base, i):
    return "%d;%d;%d;%X;x;%d;%d" % (number, number % 3, 10 + number % 5, base + 60 * i, number % 4, number % 8)


def configure(query, pages=None):
    fields = {}
    for part in query.split(b"&"):
        key, _, value = part.partition(b"=")
        if key:
            fields[key.decode()] = unquote_to_bytes(value).decode("utf-8", "surrogateescape")
    if fields.get("reset") == "1":
        reset()
    if "list" in fields:
        state["lists"][fields["list"]] = int(fields.get("number", "0"))
    for key in ("open", "folder", "letter", "cfg", "ramtext", "dir", "del", "fault"):
        if key in fields:
            state[key] = fields[key]
    if "count" in fields:
        state["count"] = int(fields["count"])
    if "ram" in fields:
        base = int(fields.get("base", "5F3A1B00"), 16)
        n = int(fields["ram"])
        state["ram"] = [event_line(k, base, k - 1) for k in range(1, n + 1)]
    if "file" in fields:
        base = int(fields.get("base", "5F3A1B00"), 16)
        start = int(fields.get("start", "1"))
        k = int(fields.get("events", "0"))
        data = "".join(event_line(start + i, base, i) + "\n" for i in range(k)).encode()
        state["files"][fields["file"]] = data
        if pages:
            folder = os.path.join(pages, state["folder"].strip("/"))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, fields["file"]), "wb") as f:
                f.write(data)
    return b"OK"


def handle(query):
    """(status, body) of a numbered or event-log query, or None for other queries."""
    if query.startswith((b"list=", b"cgiVer=")):
        return None
    text = unquote_to_bytes(query).decode("utf-8", "surrogateescape")
    if text.startswith("open&"):
        if state["open"] is not None:
            return 200, state["open"].encode()
        name = text[5:]
        if name not in state["lists"]:
            return 200, b"-2"
        return 200, b"%d" % state["lists"][name]
    number, _, rest = text.partition("&")
    if rest == "cfg&log":
        if state["cfg"] is not None:
            return 200, state["cfg"].encode()
        return 200, ("%s;%s;" % (state["folder"], state["letter"])).encode()
    if rest == "ram&log":
        if state["ramtext"] is not None:
            return 200, state["ramtext"].replace("\\n", "\n").encode()
        # Newest first, as the controller sends them.
        return 200, "".join(line + "\n" for line in reversed(state["ram"])).encode()
    if rest == "dir&log":
        if state["dir"] is not None:
            return 200, state["dir"].replace("\\n", "\n").encode()
        return 200, "".join(name + "\n" for name in sorted(state["files"])).encode()
    if rest == "del&log":
        if state["del"] == "Done":
            state["ram"] = []
            state["files"].clear()
        return 200, state["del"].encode()
    return None


def is_event_file(path):
    folder = state["folder"].strip("/").encode() + b"/"
    return path.lstrip(b"/").startswith(folder) and path.rsplit(b"/", 1)[-1].decode() in state["files"]


def serve(method, path, headers):
    """The raw HTTP reply to a request of an event file."""
    name = path.rsplit(b"/", 1)[-1].decode()
    data = state["files"][name]
    wanted = headers.get("range", "")
    state["served"].append("%s %s %s" % (method.decode(), name, wanted))
    fault = state["fault"]
    if fault.startswith("503:") and state["count"] > 0:
        state["count"] -= 1
        return b"HTTP/1.1 503 Busy\r\nRetry-After: %s\r\nContent-Length: 0\r\n\r\n" % fault[4:].encode()
    if fault == "500":
        return b"HTTP/1.1 500 Error\r\nContent-Length: 0\r\n\r\n"
    if method == b"HEAD":
        if fault.startswith("head="):
            return b"HTTP/1.1 %s X\r\nContent-Length: 0\r\n\r\n" % fault[5:].encode()
        return b"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n\r\n" % len(data)
    if wanted and (fault == "416" or fault.startswith("head=")):
        if fault == "416":
            state["fault"] = ""
        return b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"
    if not wanted.startswith("bytes=") or fault == "noranges":
        return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data
    first, _, last = wanted[6:].partition("-")
    size = len(data)
    if first == "":
        start, end = max(0, size - int(last)), size - 1
    else:
        start, end = int(first), min(int(last) if last else size - 1, size - 1)
    if start >= size or start > end:
        return b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\nContent-Length: 0\r\n\r\n" % size
    body = data[start:end + 1]
    return (b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\nContent-Length: %d\r\n\r\n"
            % (start, end, size, len(body)) + body)


def served():
    return "".join(line + "\n" for line in state["served"]).encode()
