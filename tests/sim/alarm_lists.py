"""The named-list alarm service of the controller simulator: "cgi-bin/alarm.exe?"
(version 1) and "cgi-bin/alarm2.exe?" (version 2, "cgiVer=2"), ".cgi?" too, and the
"plc?<list>Cfg" / "plc?<list>Alr" queries of targets that answer bare queries.

A list exists once it is configured with the control request
  /_sim/alarms?list=NAME&KEY=VALUE&...
(values %xx-decoded; a later request changes only the keys it names):
  history=N      rows in the history (default 150); active=N active alarms (5)
  block=N        largest block (20); version=TEXT service version ("1.00";
                 "2.01" for version-2 queries unless set); counter=N change counter (7)
  second=N       the second count (0)
  status=TEXT    the status line as it is (instead of the one made from the settings)
  first=TEXT     the first line of version-2 replies ("ALR2")
  filter=T;C     the version-2 filter line ("0;<history>")
  bacnet=1       version-1 history rows carry BACnet parameters (marker 20)
  text=TEXT      the extra text of version-2 rows ("extra <item>")
  end=none       blocks that reach the end carry no "end" line
  reply=TEXT     every query of the list is answered with TEXT (e.g. -1335, -3)
  act=TEXT       acknowledge and delete are answered with TEXT as it is ("\\n" for
                 line ends; empty: an empty 200), and change nothing
  fail_from=N    history blocks that start at line N or later answer HTTP 500
  lines=TEXT     the rows of every block are these lines ("\\n" separated), as they are
  rows=N         rows the blocks really hold (the history count unless set)
  reset=1        forgets the list's acknowledgements and settings first

Rows are made up from their line number i (0-based): item i + 1, type ID 100 + i % 7,
time on 0x5F3A1B00 + 60 * i, time off time on + 30 for even i (else 0), acknowledged
for i % 3 == 0 or when acknowledged through the service; groups (i % 4, i % 5,
i % 6, ... for groups 1..10), prio i % 8. Active rows are the first `active` rows with
count i + 1 and no time off.

Acknowledge and delete ("acknowledge"/"ack", "delete"/"del") by item, type/TID,
grp1..4, prio or all rows (completList=1, all=1) answer the number of rows they hit;
clearLogFiles and reinitAlarming answer "Done" (version 1) or "0".
"""
from urllib.parse import unquote_to_bytes

lists = {}  # bytes name -> dict of settings

DEFAULTS = {
    b"history": b"150", b"active": b"5", b"block": b"20", b"counter": b"7", b"second": b"0",
    b"first": b"ALR2", b"bacnet": b"0", b"end": b"", b"reply": b"", b"fail_from": b"-1", b"lines": b"",
}


def configure(query):
    fields = parse(query)
    name = fields.get(b"list")
    if name is None:
        return b"no list"
    if fields.get(b"reset") == b"1" or name not in lists:
        lists[name] = dict(DEFAULTS)
        lists[name][b"acked"] = set()
        lists[name][b"deleted"] = set()
    for key, value in fields.items():
        if key not in (b"list", b"reset"):
            lists[name][key] = value
    return b"OK"


def parse(query):
    fields = {}
    for pair in query.split(b"&"):
        if not pair:
            continue
        key, _, value = pair.partition(b"=")
        fields[unquote_to_bytes(key)] = unquote_to_bytes(value)
    return fields


def number(settings, key):
    return int(settings[key])


def row_fields(i, settings):
    on = 0x5F3A1B00 + 60 * i
    off = on + 30 if i % 2 == 0 else 0
    acked = 1 if (i % 3 == 0 or i in settings[b"acked"]) else 0
    return on, off, acked


def v1_row(i, settings, active):
    on, off, acked = row_fields(i, settings)
    if active:
        return b"%d;%d;%X;%X;%d" % (100 + i % 7, i + 1, on, 0, acked)
    line = b"%d;%d;%X;%X;%d" % (i + 1, 100 + i % 7, on, off, acked)
    if settings[b"bacnet"] == b"1":
        line += b";20;%d;%d;%d;%d;%d;Sensor %d" % (i % 30, i, i % 12, i % 6, (i + 1) % 6, i + 1)
    return line


def v2_row(i, settings, active, wide):
    on, off, acked = row_fields(i, settings)
    first = i + 1
    groups = [i % (g + 4) for g in range(10)]
    line = b"%d;%d;%d;%d;%d;%d;%X;0;%X;0;%d" % (first, 100 + i % 7, groups[0], groups[1], groups[2], i % 8,
                                               on, 0 if active else off, acked)
    if wide:
        text = settings.get(b"text", b"extra %d" % (i + 1))
        line += b";" + b";".join(b"%d" % g for g in groups[3:]) + b";" + text
    return line


def rows_of(settings, active):
    count = number(settings, b"active" if active else b"history")
    if not active and settings.get(b"rows"):
        count = number(settings, b"rows")
    return [i for i in range(count) if i not in settings[b"deleted"]]


def version_of(settings, v2):
    return settings.get(b"version", b"2.01" if v2 else b"1.00")


def status(settings, v2):
    version = version_of(settings, v2)
    fields = [version, settings[b"active"], settings[b"second"], settings[b"history"], settings[b"block"]]
    if version != b"1.00":
        fields.append(settings[b"counter"])
    line = settings[b"status"] if settings.get(b"status") else b";".join(fields)
    return settings[b"first"] + b"\n" + line + b"\n" if v2 else line + b"\n"


def block(settings, v2, active, start, end):
    if settings[b"lines"]:
        body = settings[b"lines"].replace(b"\\n", b"\n")
        return (settings[b"first"] + b"\n" + b"0;0\n" if v2 else b"") + body
    rows = rows_of(settings, active)
    picked = rows[start:end + 1]
    wide = v2 and version_of(settings, v2) > b"2.00"
    lines = [v2_row(i, settings, active, wide) if v2 else v1_row(i, settings, active) for i in picked]
    out = b""
    if v2:
        out += settings[b"first"] + b"\n" + settings.get(b"filter", b"0;%d" % len(rows)) + b"\n"
    out += b"".join(line + b"\r\n" for line in lines)
    if end + 1 < len(rows):
        out += b"Done\n"
    elif settings[b"end"] != b"none":
        out += b"end\n"
    return out


def act(settings, fields, v2):
    rows = rows_of(settings, False)
    if fields.get(b"completList") == b"1" or fields.get(b"all") == b"1":
        hit = rows
    else:
        hit = []
        for key, value in fields.items():
            for part in value.split(b","):
                if not part.strip().lstrip(b"-").isdigit():
                    continue
                n = int(part)
                if key == b"item":
                    hit += [i for i in rows if i + 1 == n]
                elif key in (b"type", b"TID"):
                    hit += [i for i in rows if 100 + i % 7 == n]
                elif key == b"prio":
                    hit += [i for i in rows if i % 8 == n]
                elif key[:3] == b"grp" and key[3:].isdigit():
                    g = int(key[3:]) - 1
                    hit += [i for i in rows if i % (g + 4) == n]
    return sorted(set(hit))


def handle(cgi, query):
    """(status, body) of a named-list alarm query, or None when the list is not configured."""
    fields = parse(query)
    name = fields.get(b"list")
    if name is None or name not in lists:
        return None
    settings = lists[name]
    v2 = cgi == b"alarm2" or fields.get(b"cgiVer") == b"2"
    if settings[b"reply"]:
        return 200, settings[b"reply"]
    action = fields.get(b"action", b"")
    start = int(fields.get(b"startLine", b"0") or 0)
    end = int(fields.get(b"endLine", b"0") or 0)
    if action in (b"configNSta", b"sta"):
        return 200, status(settings, v2)
    if action in (b"loadDefOverview", b"ldef"):
        return 200, block(settings, v2, True, start, end)
    if action in (b"loadHistory", b"lhis"):
        fail_from = number(settings, b"fail_from")
        if 0 <= fail_from <= start:
            return 500, b""
        return 200, block(settings, v2, False, start, end)
    if action in (b"acknowledge", b"ack", b"delete", b"del") and b"act" in settings:
        return 200, settings[b"act"].replace(b"\\n", b"\n")
    if action in (b"acknowledge", b"ack"):
        hit = act(settings, fields, v2)
        settings[b"acked"].update(hit)
        return 200, b"%d" % len(hit)
    if action in (b"delete", b"del"):
        hit = act(settings, fields, v2)
        settings[b"deleted"].update(hit)
        return 200, b"%d" % len(hit)
    if action in (b"clearLogFiles", b"reinitAlarming"):
        return 200, b"0" if v2 else b"Done"
    return 200, b"-3"


def handle_plc(query):
    """The bare "plc?<list>Cfg" and "plc?<list>Alr" queries, or None."""
    text = unquote_to_bytes(query)
    for name, settings in lists.items():
        if text == name + b"Cfg":
            version = settings.get(b"version", b"1.01")
            return 200, b";".join([version, settings[b"block"], settings[b"active"], settings[b"history"],
                                   settings[b"second"], settings[b"counter"]]) + b"\n"
        if text == name + b"Alr":
            rows = rows_of(settings, False)
            return 200, b"".join(v1_row(i, settings, False) + b"\r\n" for i in rows)
    return None
