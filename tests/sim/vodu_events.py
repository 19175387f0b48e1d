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
  ramtext=TEXT     the RAM reply as it is ("\\n" for line ends; empty: made from ram=)
  file=NAME&events=K&start=N&base=HEX   an event file of K events numbered N..
                   one a minute from time base (the file is added to the listing);
                   events=0 an empty file (a day's file made before its first event);
                   part=B the last event only its first B bytes, as the controller
                   leaves it while it writes that event; then=K the file holds K
                   whole events from the next HEAD of it on (written meanwhile)
  insert=K&text=TEXT&fill=N&fillbyte=HH&end=TEXT   bytes put into that file
                   before its line K (0-based), as a power loss leaves them: TEXT
                   ("\\n" for line ends), N bytes of hex HH (a long line, a run of
                   NUL bytes; 78 "x" by default), then the end TEXT
  setback=K&backby=S   the clock set back: the events of `ram=` and `file=` from
                   index K on are S seconds earlier
  restart=K        numbers that restart: the events of `ram=` and `file=` from
                   index K on are numbered from the start again
  ramcut=1         the RAM reply's length sent with its first line only, then the
                   connection closed
  dir=TEXT         the listing as it is (empty: made from the files)
  dircut=1         the listing's length sent with its first line only, then the
                   connection closed
  dirnames=N       a listing of N names "D0000000", "D0000001" ... (8 bytes each);
                   dirfrom=K starts it at "D%07d" of K, dirrepeat=R lists them R times over
  del=TEXT         the reply of "del&log" ("Done")
  fault=MODE       the next event-file requests: 416 (ranged GETs answer 416),
                   head=N (HEADs answer N), 503:S (answer 503 with Retry-After S, "-" none,
                   `count` times, default 1), 429:S (the same with 429), 500, noranges (the whole file, 200),
                   cutlines (a plain GET's 200 names the whole file's length, sends
                   the lines of its first half, then closes), norange206 (ranged GETs answer
                   206 without Content-Range), rangeunitcase (a Content-Range of
                   unit "BYTES"), chunkedlength (a 200 in chunks with
                   a Content-Length of three times the file beside them)
  count=N          how many requests the 503 fault answers
  headwait=MS      HEADs of event files are answered MS milliseconds late (0: at once)
  cut=N            the next N replies of event files (200 or 206) name their whole
                   length, send the lines of the first half of their body, then close
  numbered=N&rows=R&active=A&block=B&textbase=T&counter=C&pos=0|1&sta=TEXT
                   the numbered list N (opened by name with list=NAME&number=N):
                   R history rows (150), A active alarms (5), block size B (20),
                   text base T (1), change counter C (7); pos=0 leaves out the
                   "Pos=" line of version-2 blocks; sta=TEXT answers "N&sta" with TEXT;
                   act=TEXT answers ack, del, ena and dis with TEXT ("\\n" for line
                   ends; empty: an empty 200); act=count the number of rows they hit;
                   lbk=TEXT answers every block with TEXT ("\\n" for line ends)
Rows of numbered lists are made from their position i (0-based): item i + 1, type
100 + i % 7, time on 5F3A1B00 + 60 * i, time off time on + 30 for even i, acknowledged
for i % 3 == 0, count i + 1, per-alarm number i % 5, group i % 4, prio i % 8. A block
"F,N" holds positions F .. F + N - 1; a negative N the -N positions before the line
whose item number is F. Past the end a history block answers -5.
The event files are also written to the simulator's page folder when it is given,
so nginx serves the same bytes.
"""
import os
from urllib.parse import unquote_to_bytes

state = {}
written = set()  # the event files written to the page folder


def reset():
    state.clear()
    state.update({
        "lists": {}, "open": None, "folder": "/EVT", "letter": "D", "cfg": None,
        "ram": [], "ramtext": None, "files": {}, "dir": None, "del": "Done",
        "fault": "", "count": 1, "served": [], "numbered": {}, "dircut": "0", "ramcut": "0", "cut": 0, "then": {},
        "headwait": 0,
    })


reset()


def event_line(number, base, i, setback=None):
    when = base + 60 * i
    if setback is not None and i >= setback[0]:
        when -= setback[1]
    return "%d;%d;%d;%X;x;%d;%d" % (number, number % 3, 10 + number % 5, when, number % 4, number % 8)


def events_of(fields, count, start):
    """The lines of `count` events from `start` with the clock and number faults asked for."""
    base = int(fields.get("base", "5F3A1B00"), 16)
    setback = (int(fields["setback"]), int(fields.get("backby", "3600"))) if "setback" in fields else None
    restart = int(fields["restart"]) if "restart" in fields else None
    lines = []
    for i in range(count):
        number = start + (i - restart if restart is not None and i >= restart else i)
        lines.append(event_line(number, base, i, setback))
    return lines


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
    for key in ("open", "folder", "letter", "cfg", "ramtext", "dir", "del", "fault", "dircut", "ramcut"):
        if key in fields:
            state[key] = fields[key]
    # An empty text gives back the replies made from the events and files.
    for key in ("ramtext", "dir"):
        if fields.get(key) == "":
            state[key] = None
    if "count" in fields:
        state["count"] = int(fields["count"])
    if "cut" in fields:
        state["cut"] = int(fields["cut"])
    if "headwait" in fields:
        state["headwait"] = int(fields["headwait"])
    if "dirnames" in fields:
        start = int(fields.get("dirfrom", "0"))
        names = "".join("D%07d\n" % k for k in range(start, start + int(fields["dirnames"])))
        state["dir"] = names * int(fields.get("dirrepeat", "1"))
    if "numbered" in fields:
        n = int(fields["numbered"])
        lst = state["numbered"].setdefault(n, {"rows": 150, "active": 5, "block": 20, "textbase": 1,
                                                "counter": 7, "pos": 1, "sta": None, "act": None,
                                                "lbk": None})
        for key in ("rows", "active", "block", "textbase", "counter", "pos"):
            if key in fields:
                lst[key] = int(fields[key])
        if "sta" in fields:
            lst["sta"] = fields["sta"]
        if "act" in fields:
            lst["act"] = None if fields["act"] == "count" else fields["act"]
        if "lbk" in fields:
            lst["lbk"] = fields["lbk"] or None
    if "ram" in fields:
        state["ram"] = events_of(fields, int(fields["ram"]), 1)
    if "file" in fields:
        lines = [line + "\n" for line in events_of(fields, int(fields.get("events", "0")), int(fields.get("start", "1")))]
        if "part" in fields and lines:
            lines[-1] = lines[-1][:int(fields["part"])]
        if "insert" in fields:
            def text(key):
                return fields.get(key, "").replace("\\n", "\n").encode("utf-8", "surrogateescape")
            extra = text("text") + bytes([int(fields.get("fillbyte", "78"), 16)]) * int(fields.get("fill", "0"))
            extra += text("end")
            lines.insert(int(fields["insert"]), extra.decode("latin-1"))
        data = "".join(lines).encode("latin-1")
        state["files"][fields["file"]] = data
        if "then" in fields:
            then = events_of(fields, int(fields["then"]), int(fields.get("start", "1")))
            state["then"][fields["file"]] = "".join(line + "\n" for line in then).encode("latin-1")
        if pages:
            folder = os.path.join(pages, state["folder"].strip("/"))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, fields["file"]), "wb") as f:
                f.write(data)
            written.add(os.path.join(folder, fields["file"]))
    return b"OK"


def numbered_line(version, kind, i):
    on = 0x5F3A1B00 + 60 * i
    off = on + 30 if i % 2 == 0 else 0
    ack = 1 if i % 3 == 0 else 0
    if version == 1 and kind == "def":
        return "%d;%d;%X;%X;%d" % (100 + i % 7, i + 1, on, off, ack)
    if version == 1:
        return "%d;%d;%d;%X;%X;%d" % (1000 + i, i + 1, 100 + i % 7, on, off, ack)
    if kind == "def":
        return "%d;%d;%X;%X;%d;%d;%d;%d" % (i + 1, i + 1, on, off, ack, i % 5, i % 4, i % 8)
    return "%d;%d;%X;%X;%d;%d;%d" % (i + 1, 100 + i % 7, on, off, ack, i % 4, i % 8)


def numbered(version, number, rest):
    lst = state["numbered"].get(number)
    if lst is None:
        return 200, b"-2"
    if rest == "sta":
        return 200, (lst["sta"] if lst["sta"] is not None else str(lst["counter"])).encode()
    if rest == "cfg":
        if version == 2:
            return 200, b"0;x;1;2;3;%d;%d;0;%d;0;0;%d" % (lst["active"], lst["textbase"], lst["rows"], lst["block"])
        return 200, b"0;x;1;2;3;%d;%d;0;%d;%d" % (lst["active"], lst["textbase"], lst["rows"], lst["block"])
    parts = rest.split("&")
    if parts[0] == "lbk":
        if lst["lbk"] is not None:
            return 200, lst["lbk"].replace("\\n", "\n").encode()
        kind = parts[1]
        args = parts[2].split(",")
        first, count = int(args[0]), int(args[1])
        total = lst["active"] if kind == "def" else lst["rows"]
        count = max(-lst["block"], min(lst["block"], count))
        if count >= 0:
            positions = list(range(first, min(total, first + count)))
        else:
            positions = list(range(max(0, first - 1 + count), max(0, first - 1)))
        if not positions and kind != "def" and first >= total and count >= 0:
            return 200, b"-5"
        lines = [numbered_line(version, kind, i) for i in positions]
        if version == 2 and lst["pos"]:
            before = positions[0] if positions else first
            after = total - (positions[-1] + 1) if positions else 0
            lines.append("Pos=%d/%d" % (before, after))
        elif version == 1:
            lines.append("end" if not positions or positions[-1] + 1 >= total else "Done")
        return 200, "".join(line + "\n" for line in lines).encode()
    if parts[0] in ("ack", "del", "ena", "dis"):
        if lst["act"] is not None:
            return 200, lst["act"].replace("\\n", "\n").encode("utf-8", "surrogateescape")
        if len(parts) >= 3 and parts[2].startswith("list"):
            return 200, b"%d" % (lst["active"] if parts[1] == "def" else lst["rows"])
        return 200, b"1"
    return None


def handle(query, version=2):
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
        reply = "".join(line + "\n" for line in reversed(state["ram"])).encode()
        if state["ramcut"] == "1":
            return "cut", reply, reply.find(b"\n") + 1
        return 200, reply
    if rest == "dir&log":
        if state["dir"] is not None:
            listing = state["dir"].replace("\\n", "\n").encode()
        else:
            listing = "".join(name + "\n" for name in sorted(state["files"])).encode()
        if state["dircut"] == "1":
            return "cut", listing, listing.find(b"\n") + 1
        return 200, listing
    if number.isdigit() and not rest.endswith("&log"):
        return numbered(version, int(number), rest)
    if rest == "del&log":
        if state["del"] == "Done":
            state["ram"] = []
            state["files"].clear()
            # The copies in the page folder go with them.
            for path in written:
                if os.path.exists(path):
                    os.remove(path)
            written.clear()
        return 200, state["del"].encode()
    return None


def is_event_file(path):
    folder = state["folder"].strip("/").encode() + b"/"
    return path.lstrip(b"/").startswith(folder) and path.rsplit(b"/", 1)[-1].decode() in state["files"]


def reply_wait(method):
    """The seconds a reply to `method` of an event file is held back."""
    return state["headwait"] / 1000.0 if method == b"HEAD" else 0.0


def serve(method, path, headers):
    """The raw HTTP reply to a request of an event file."""
    name = path.rsplit(b"/", 1)[-1].decode()
    data = state["files"][name]
    wanted = headers.get("range", "")
    state["served"].append("%s %s %s" % (method.decode(), name, wanted))
    fault = state["fault"]
    if fault.startswith(("503:", "429:")) and state["count"] > 0:
        state["count"] -= 1
        wait = fault[4:]
        retry = b"" if wait == "-" else b"Retry-After: %s\r\n" % wait.encode()
        reason = b"503 Busy" if fault.startswith("503") else b"429 Too Many Requests"
        return b"HTTP/1.1 %s\r\n%sContent-Length: 0\r\n\r\n" % (reason, retry)
    if fault == "500":
        return b"HTTP/1.1 500 Error\r\nContent-Length: 0\r\n\r\n"
    if method == b"HEAD":
        if fault.startswith("head="):
            return b"HTTP/1.1 %s X\r\nContent-Length: 0\r\n\r\n" % fault[5:].encode()
        if name in state["then"]:
            state["files"][name] = state["then"].pop(name)
        return b"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n\r\n" % len(data)
    if wanted and (fault == "416" or fault.startswith("head=")):
        if fault == "416":
            state["fault"] = ""
        return b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"
    if fault == "cutlines" and not wanted:
        state["close_after"] = True
        cut = data[:data.rfind(b"\n", 0, len(data) // 2 + 1) + 1]
        return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + cut
    if fault == "chunkedlength":
        return (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n%X\r\n" % (3 * len(data), len(data))
                + data + b"\r\n0\r\n\r\n")
    if not wanted.startswith("bytes=") or fault == "noranges":
        return cut_reply(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data), data)
    first, _, last = wanted[6:].partition("-")
    size = len(data)
    if first == "":
        start, end = max(0, size - int(last)), size - 1
    else:
        start, end = int(first), min(int(last) if last else size - 1, size - 1)
    if start >= size or start > end:
        return b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\nContent-Length: 0\r\n\r\n" % size
    body = data[start:end + 1]
    if fault == "norange206":
        return b"HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\n\r\n" % len(body) + body
    # The range unit as a server may spell it (its case is not fixed).
    unit = b"BYTES" if fault == "rangeunitcase" else b"bytes"
    return cut_reply(b"HTTP/1.1 206 Partial Content\r\nContent-Range: %s %d-%d/%d\r\nContent-Length: %d\r\n\r\n"
                     % (unit, start, end, size, len(body)), body)


def cut_reply(head, body):
    """The reply, or while `cut` counts its body broken off after the lines of its first half."""
    if state["cut"] <= 0:
        return head + body
    state["cut"] -= 1
    state["close_after"] = True
    return head + body[:body.rfind(b"\n", 0, len(body) // 2 + 1) + 1]


def served():
    return "".join(line + "\n" for line in state["served"]).encode()
