"""The trend services of the controller simulator.

Trend CGI "cgi-bin/trend.exe?" (".cgi" too): "trendsList=0&action=config",
"trendNr=N&action=configNSta", the four "action=loadTrend" forms (paged: at most
`page` points a reply, each reply ended by "Done", or "End" once the range is
exhausted), "clearTrdLogFiles" and "reinitTrending" (both "Done", counted).
Configured with
  /_sim/trends?reset=1&config=TEXT&page=N&reply=TEXT&repeat=1&rising=1
      config   the list configuration reply ("1.2;Trends;512;2" by default)
      page     points per loadTrend reply (300)
      reply    every query answered with TEXT (e.g. -3); empty: normal service
      repeat   1: every loadTrend reply is the first page again, ended by "Done"
               (a server that never moves past its first page)
      rising   1: every loadTrend reply is the trend's newest `page` points, whatever
               was asked, its last point 1 s later with each reply after the first,
               ended by "Done" (a live trend answering its newest points)
  /_sim/trends?trend=N&ppo=NAME&start=T&step=S&points=K&value=V
      trend N holds K points at T, T+S ...; value V + index (0); "info" replaces
      its configNSta reply
  /_sim/trends?counts=1   "clear=C reinit=R loads=L"

VODU data blocks, read as "PDP,,DB<n>.<register>/<count>,D" (or ",d") and
"PDP,,DB<n>.DBD<byte>/<count>,u" (or ",d"): registers of a register file set with
  /_sim/voduregs?db=N&at=K&values=A;B;C...   (registers K, K+1 ... of DB N)
  /_sim/voduregs?reset=1
Registers not set read 0; the reply is the registers joined by ';'. With
  /_sim/voduregs?short=N
every reply leaves out its last N registers (a reply short of what was asked).
"""
import os
import re

from alarm_lists import parse

DEFAULT_CONFIG = b"1.2;Trends;512;2"
state = {}
trends = {}
registers = {}  # (db, register) -> int
vodu_short = [0]  # registers left out of every reply
counts = {"clear": 0, "reinit": 0, "loads": 0}


def reset():
    state.clear()
    state.update({b"config": DEFAULT_CONFIG, b"page": b"300", b"reply": b"", b"repeat": b"", b"rising": b"",
                  "risen": 0})
    trends.clear()
    for k in counts:
        counts[k] = 0


reset()


def configure(query):
    f = parse(query)
    if f.get(b"reset") == b"1":
        reset()
    if f.get(b"counts") == b"1":
        return ("clear=%d reinit=%d loads=%d" % (counts["clear"], counts["reinit"], counts["loads"])).encode()
    if b"trend" in f:
        nr = f[b"trend"]
        t = trends.setdefault(nr, {b"ppo": b"T" + nr, b"start": b"1700000000", b"step": b"10",
                                   b"points": b"0", b"value": b"0", b"info": b""})
        for key, value in f.items():
            if key != b"trend":
                t[key] = value
        return b"OK"
    for key, value in f.items():
        if key in (b"config", b"page", b"reply", b"repeat", b"rising"):
            state[key] = value
    return b"OK"


def configure_vodu(query):
    f = parse(query)
    if f.get(b"reset") == b"1":
        registers.clear()
        vodu_short[0] = 0
    if b"short" in f:
        vodu_short[0] = int(f[b"short"])
    if b"db" in f:
        db = int(f[b"db"])
        at = int(f.get(b"at", b"0"))
        for i, v in enumerate(x for x in f.get(b"values", b"").split(b";") if x):
            registers[(db, at + i)] = int(v)
    return b"OK"


def points_of(t):
    start, step, n = int(t[b"start"]), int(t[b"step"]), int(t[b"points"])
    base = float(t[b"value"])
    return [(start + i * step, base + i) for i in range(n)]


def hex32(v):
    return b"%x" % (v & 0xFFFFFFFF)


def signed32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def handle(query):
    """(status, body) of a trend CGI query."""
    if state[b"reply"]:
        return 200, state[b"reply"]
    f = parse(query)
    action = f.get(b"action", b"")
    if action == b"config":
        return 200, state[b"config"]
    if action == b"clearTrdLogFiles":
        counts["clear"] += 1
        return 200, b"Done"
    if action == b"reinitTrending":
        counts["reinit"] += 1
        return 200, b"Done"
    t = trends.get(f.get(b"trendNr", b""))
    if t is None:
        return 200, b"-2"
    pts = points_of(t)
    if action == b"configNSta":
        if t[b"info"]:
            return 200, t[b"info"]
        oldest = pts[0][0] if pts else 0
        latest = pts[-1][0] if pts else 0
        return 200, b"1.0;%s;1;0;0;10.0;%d;%s;%s" % (t[b"ppo"], len(pts), hex32(oldest), hex32(latest))
    if action != b"loadTrend":
        return 200, b"-1"
    counts["loads"] += 1
    if state[b"rising"] == b"1":
        page = pts[-int(state[b"page"]):]
        if page:
            page[-1] = (page[-1][0] + state["risen"], page[-1][1])
        state["risen"] += 1
        return 200, b"".join(b"%x;%s\n" % (p[0], repr(p[1]).encode()) for p in page) + b"Done"
    load_type = int(f.get(b"loadType", b"0"))
    last = signed32(int(f.get(b"lastLoadedTimestamp", b"0"), 16))
    start = signed32(int(f.get(b"startTimestamp", b"0"), 16))
    end = signed32(int(f.get(b"endTimestamp", b"7fffffff"), 16))
    if load_type == 2:
        chosen = [p for p in pts if p[0] >= start and p[0] > last][:int(f.get(b"nbrOfPoints", b"0"))]
    elif load_type == 3:
        n = int(f.get(b"nbrOfPoints", b"0"))
        chosen = [p for p in pts if p[0] <= end]
        chosen = chosen[-n:] if n > 0 else []
    else:
        chosen = [p for p in pts if start <= p[0] <= end]
    rest = chosen if state[b"repeat"] == b"1" else [p for p in chosen if p[0] > last]
    page = rest[:int(state[b"page"])]
    body = b"".join(b"%x;%s\n" % (p[0], repr(p[1]).encode()) for p in page)
    if load_type in (2, 3) or state[b"repeat"] == b"1":
        return 200, body + b"Done"
    return 200, body + (b"End" if len(page) == len(rest) else b"Done")


PDP = re.compile(rb"^PDP,,DB(\d+)\.(DBD)?(\d+)/(\d+),([DdUu])$")


def read_value(name):
    """The registers of a "PDP" name joined by ';', or None for other names."""
    m = PDP.match(name)
    if m is None:
        return None
    db, byte_form, at, count = int(m.group(1)), m.group(2) is not None, int(m.group(3)), int(m.group(4))
    if byte_form:
        at //= 4
    return b";".join(b"%d" % registers.get((db, at + i), 0) for i in range(max(0, count - vodu_short[0])))


# ---------------------------------------------------------------- HD-Log files
# "/<DRIVE>:/<folder>/*.CSV" lists a folder of the pages as the controller's flash
# file systems do ([{"name":"X.csv","size":N}, ...]; a leading "webpages/" is the
# pages folder itself). Faults of one file, set with
#   /_sim/hdlog?file=PATH&fail=404,503:1,500   statuses answered before the file
#                                              ("503:N" carries Retry-After N; "cut":
#                                              the file's length, three quarters of
#                                              its lines, then the connection closed)
#   /_sim/hdlog?slow_ms=MS                      every file body sent in 4 KB pieces MS apart
#   /_sim/hdlog?listing=TEXT                    every listing answered with TEXT (a login page)
#   /_sim/hdlog?reset=1
hdlog = {"fail": {}, "slow_ms": 0, "listing": None}
LISTING = re.compile(r"^/*([A-Za-z0-9_]+):/(.*)/\*\.CSV$", re.I)


def configure_hdlog(query):
    f = parse(query)
    if f.get(b"reset") == b"1":
        hdlog["fail"].clear()
        hdlog["slow_ms"] = 0
        hdlog["listing"] = None
    if b"listing" in f:
        hdlog["listing"] = f[b"listing"]
    if b"slow_ms" in f:
        hdlog["slow_ms"] = int(f[b"slow_ms"])
    if b"file" in f:
        hdlog["fail"][f[b"file"].decode().lstrip("/")] = [x for x in f.get(b"fail", b"").decode().split(",") if x]
    return b"OK"


def hdlog_listing(path, pages):
    """The listing body of a "*.CSV" path, or None for other paths."""
    m = LISTING.match(path)
    if m is None:
        return None
    if hdlog["listing"] is not None:
        return hdlog["listing"]
    folder = m.group(2)
    if folder.lower().startswith("webpages"):
        folder = folder[8:].lstrip("/")
    full = os.path.realpath(os.path.join(pages, folder))
    root = os.path.realpath(pages)
    if not (full == root or full.startswith(root + os.sep)) or not os.path.isdir(full):
        return b"[]"
    items = [b'{"name":"%s","size":%d}' % (n.encode(), os.path.getsize(os.path.join(full, n)))
             for n in sorted(os.listdir(full)) if n.lower().endswith(".csv")]
    return b"[" + b",".join(items) + b"]"


def hdlog_fault(path):
    """(status, retry-after or None) to answer instead of the file, or None."""
    queue = hdlog["fail"].get(path.lstrip("/"))
    if not queue:
        return None
    code = queue.pop(0)
    if code == "cut":
        return "cut", None
    status, _, retry = code.partition(":")
    return int(status), (int(retry) if retry else None)
