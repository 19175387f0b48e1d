#!/usr/bin/env python3
"""A Siemens S7 controller's web server on 127.0.0.1 for the S7 tests and the demo.

  s7_sim.py PORTFILE [--vars FILE] [--pages DIR] [--cert PEM --key PEM]

PORTFILE receives the port once the socket listens. One port speaks plain HTTP/1.1
and, with a certificate, TLS: a connection whose first byte is a TLS handshake is
wrapped.

- "POST /api/jsonrpc": JSON-RPC 2.0 answered by python3-jsonrpc (batches, -32600,
  -32601, -32602 and -32700 are its own). Methods: Api.Version, Api.Browse,
  Api.GetPermissions, Api.Login(user, password), Api.Logout,
  PlcProgram.Read(var), PlcProgram.Write(var, value). Variables come from the
  variable file ("name=value"; numbers and true/false are JSON values, the rest
  strings). A login of "Anonymous" with an empty password gets the permissions of
  option anon_perms, the account option user:pass gets every permission.
- "POST /FormLogin": the form login (fields Login and Password, form-encoded);
  with the account it sets the session cookie "siemens_ad_session" (option
  cookie_form=ad) or the pair "siemens_web_secure" and "token" (cookie_form=secure).
  "POST /FormLogin?LOGOUT" logs out.
- "POST .../__S7Sys/get/bin/rs/R/S/sps7" and ".../put/...": S7 jobs over a
  data-block image (option db=N, size from option db_size): a read answers the 18
  bytes of the S7 acknowledgement (option ack: more, zeros added) and the bytes
  asked for; a write stores the data item and answers status option put_status
  with the acknowledgement.
- Every other path is a file of the pages folder.

Control requests (plain HTTP): /_sim/requests (one line per request: method,
target, "tls" or "plain", the X-Auth-Token), /_sim/bodies?N (the N-th POST body in
hex), /_sim/option?KEY=VALUE, /_sim/get?NAME, /_sim/set?NAME=VALUE,
/_sim/image?OFFSET,LENGTH (hex of the data block), /_sim/fill?OFFSET=HEX,
/_sim/clear, /_sim/expire (every session token given so far expires: a web API call
that carries one is answered "401 Unauthorized", as a controller answers a token
whose session ended; a new login gets a new token). Option refuse_tokens=1 answers
every call that carries a token 401, new tokens too (logins still succeed).
/_sim/restart?N (the web server restarts: every form-login session ends, and the next N
form logins answer "500" as its login form does while it starts). Option sessions=1
answers S7 jobs that carry no cookie of a live form-login session with the login page
(200), as a controller whose session ended does. Option login_delay=MS answers each form
login that much later (a web server busy starting).
/_sim/fail?PATH=STATUS,N answers the next N requests whose path ends with PATH with
STATUS (a 503 or 429 without Retry-After, as a proxy or a controller still starting
does); /_sim/fail?PATH=STATUS,N,S adds "Retry-After: S".
Option protect=PREFIX answers a file under PREFIX (e.g. awp/) without the cookie of a
live form-login session as option session_end says: "page" (the portal page, a meta
refresh to Portal.mwsl, as a controller's web server does before the login), "302" (a
redirect to /FormLogin) or "403". With option sessions=1 session_end also answers the
S7 jobs of an ended session: "page" the login page (200), "302" or "403".
Options: invalid_params=A,B makes reads of A and B fail with -32602; reverse=1 answers a batch backwards; strip_message=1 drops "message" of
error objects; anon_perms=a,b; user=U; pass=P; cookie_form=ad|secure;
ack=18; put_status=200; login_status=200; api_login=refuse (every Api.Login fails) or busy
(every Api.Login is answered 503);
json_form=pretty|bom (every web API reply with blanks and line ends around every token,
or behind a UTF-8 byte order mark); login_refusal=403|200|302 (a wrong
password gets 403, the login form, or a redirect to it).
Hostile replies: bulk_reply=html|object|null|empty|cut|otherid|noresult|nullresult
answers a batch with a login page, a plain object, null, [], the reply cut in half,
the elements with other ids, without result and error or with a null result; write_reply=false|null|otherid
answers PlcProgram.Write so, storing nothing; login_result=JSON is the raw text of
the login result ("%T" the token); job_reply=html|refused answers S7 jobs with the
login page (200) or with an acknowledgement whose item failed, storing nothing;
job_reply=otherref acknowledges a job under another PDU reference (storing
nothing), job_reply=short answers a read with two data bytes fewer than asked (its
item says so) behind two zero bytes more of acknowledgement, job_reply=cuthead answers a
read with an acknowledgement that ends inside its data item's head, job_reply=cutdata
answers a read whose item declares the bytes asked and carries two fewer,
job_reply=stopped answers every job as a controller that is stopped does (an
acknowledgement with a header error and no item); job_reply=redirect answers every job
with a redirect to the login form (302), job_reply=forbidden with 403 and the login page.
job_reply=KIND@START,KIND@START gives only the jobs at those byte offsets a fault each.
"""
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
from urllib.parse import parse_qs, unquote

sys.path.insert(0, "/usr/lib/python3/dist-packages")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonrpc import Dispatcher, JSONRPCResponseManager  # noqa: E402
from corvalink_sim import read_request  # noqa: E402

ALL_PERMISSIONS = ["read_diagnostics", "read_value", "write_value", "acknowledge_alarms", "open_user_pages",
                   "read_file", "write_file", "change_operating_mode", "flash_leds"]

lock = threading.Lock()
variables = {}
requests = []   # "METHOD TARGET tls|plain TOKEN"
bodies = []
writes = []
tokens = {}     # token -> permissions
expired = set()  # tokens of ended sessions
sessions = set()  # cookie values of live form-login sessions
failing_logins = [0]  # form logins still answered 500 after a restart
failing_paths = {}  # path ending -> [status, count, retry-after]
counter = [0]
options = {"reverse": "0", "strip_message": "0", "anon_perms": "read_value", "user": "admin", "pass": "secret",
           "cookie_form": "ad", "ack": "18", "put_status": "200", "login_status": "200", "db": "5",
           "db_size": "1024", "bulk_reply": "", "write_reply": "", "login_result": "", "login_refusal": "403", "refuse_tokens": "0",
           "job_reply": "", "api_login": "", "json_form": "", "sessions": "0",
           "login_delay": "0", "protect": "", "session_end": "page"}
image = bytearray(65536)
pages = ["."]
tls_context = [None]


def json_value(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def current_token():
    return getattr(local, "token", "")


local = threading.local()


def perms():
    return tokens.get(current_token(), [])


def api_login(user, password):
    if options["api_login"] in ("refuse", "busy"):
        raise LoginFailed()
    if user == "Anonymous" and password == "":
        granted = [p for p in options["anon_perms"].split(",") if p]
    elif user == options["user"] and password == options["pass"]:
        granted = list(ALL_PERMISSIONS)
    else:
        raise LoginFailed()
    counter[0] += 1
    token = "tok%d-%d%s" % (counter[0], os.getpid(), user)
    tokens[token] = granted
    return {"token": token}


class LoginFailed(Exception):
    pass


def read_var(var):
    if "read_value" not in perms():
        raise PermissionError("no read_value")
    if var not in variables:
        raise KeyError(var)
    return json_value(variables[var])


def write_var(var, value):
    if "write_value" not in perms():
        raise PermissionError("no write_value")
    variables[var] = value if isinstance(value, str) else json.dumps(value)
    writes.append("%s=%s" % (var, json.dumps(value)))
    return True


def logout():
    tokens.pop(current_token(), None)
    return True


dispatcher = Dispatcher()
dispatcher["Api.Version"] = lambda: 2.1
dispatcher["Api.Browse"] = lambda: [{"name": n} for n in sorted(dispatcher.method_map)]
dispatcher["Api.GetPermissions"] = lambda: [{"name": p} for p in perms()]
dispatcher["Api.Login"] = api_login
dispatcher["Api.Logout"] = logout
dispatcher["PlcProgram.Read"] = read_var
dispatcher["PlcProgram.Write"] = write_var


HOSTILE_BULK = {
    "html": b"<html><body><form action=\"/FormLogin\">Login</form></body></html>",
    "object": b'{"jsonrpc": "2.0", "id": 1, "result": 99}',
    "null": b"null",
    "empty": b"[]",
}


def hostile_bulk(data):
    """A batch reply as option bulk_reply spoils it."""
    mode = options["bulk_reply"]
    if mode in HOSTILE_BULK:
        return HOSTILE_BULK[mode]
    if mode == "cut":
        text = json.dumps(data).encode()
        return text[:len(text) // 2]
    for item in data:
        if mode == "otherid":
            item["id"] += 1000
        elif mode == "nullresult":
            item["result"] = None
        elif mode == "noresult":
            item.pop("result", None)
            item.pop("error", None)
    return json.dumps(data).encode()


def hostile_write(call):
    """The reply of option write_reply to a PlcProgram.Write (nothing stored)."""
    mode = options["write_reply"]
    call_id = call.get("id", 0)
    result = {"false": False, "null": None}.get(mode, True)
    return json.dumps({"jsonrpc": "2.0", "id": call_id + 1000 if mode == "otherid" else call_id,
                       "result": result}).encode()


def raw_login(data):
    """The login reply with option login_result as the raw text of its result ("%T" the token)."""
    text = options["login_result"].replace("%T", data["result"]["token"])
    return ('{"jsonrpc": "2.0", "id": %s, "result": %s}' % (json.dumps(data["id"]), text)).encode()


def jsonrpc(body):
    """The reply to a web API call, in the form option json_form asks for."""
    data = jsonrpc_reply(body)
    form = options["json_form"]
    if form == "pretty" and data:
        # Blanks and line ends wherever JSON allows them.
        try:
            data = json.dumps(json.loads(data), indent=2, separators=(" , ", " : ")).encode() + b"\r\n"
        except ValueError:
            pass
    if form == "bom" and data:
        data = b"\xef\xbb\xbf" + data
    return data


def jsonrpc_reply(body):
    text = body.decode("utf-8", "replace")
    try:
        calls = json.loads(text)
    except ValueError:
        calls = None
    if options["write_reply"] and isinstance(calls, dict) and calls.get("method") == "PlcProgram.Write":
        return hostile_write(calls)
    invalid = [n for n in options.get("invalid_params", "").split(",") if n]
    if invalid:
        # A read of these names goes in with a parameter the method does not know,
        # so that the library itself answers -32602.
        try:
            calls = json.loads(text)
            for call in calls if isinstance(calls, list) else [calls]:
                params = call.get("params") if isinstance(call, dict) else None
                if isinstance(params, dict) and params.get("var") in invalid:
                    params["variable"] = params.pop("var")
            text = json.dumps(calls)
        except ValueError:
            pass
    response = JSONRPCResponseManager.handle(text, dispatcher)
    if response is None:
        return b""
    data = response.data
    if options["strip_message"] == "1":
        for item in data if isinstance(data, list) else [data]:
            if isinstance(item, dict) and "error" in item:
                item["error"].pop("message", None)
    if isinstance(data, list) and options["reverse"] == "1":
        data = list(reversed(data))
    if isinstance(data, list) and options["bulk_reply"]:
        return hostile_bulk(data)
    if (options["login_result"] and isinstance(data, dict) and isinstance(data.get("result"), dict)
            and "token" in data["result"]):
        return raw_login(data)
    return json.dumps(data).encode()


def form_login(body):
    if failing_logins[0] > 0:
        failing_logins[0] -= 1
        return 500, b"Internal Server Error", b""
    fields = parse_qs(body.decode("latin-1"), keep_blank_values=True)
    user = fields.get("Login", [""])[0]
    password = fields.get("Password", [""])[0]
    if user != options["user"] or password != options["pass"]:
        # Refused as option login_refusal says: 403, or as many controllers do, the
        # login form again (200) or a redirect to it (302), without a session cookie.
        refusal = options["login_refusal"]
        if refusal == "200":
            return 200, LOGIN_PAGE, b""
        if refusal == "302":
            return 302, b"", b"Location: /FormLogin\r\n"
        if refusal == "expire":
            # The login form again, with the session cookies ended by their expiry.
            gone = b"=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; path=/\r\n"
            return 200, LOGIN_PAGE, b"".join(b"Set-Cookie: " + n + gone
                                             for n in (b"siemens_ad_session", b"siemens_web_secure", b"token"))
        return 403, b"", b""
    counter[0] += 1
    sessions.update({"AD%d" % counter[0], "WS%d" % counter[0]})
    if options["cookie_form"] == "ad":
        cookies = b"Set-Cookie: siemens_ad_session=AD%d; path=/\r\n" % counter[0]
    else:
        cookies = (b"Set-Cookie: siemens_web_secure=WS%d; path=/\r\nSet-Cookie: token=TK%d; path=/\r\n"
                   % (counter[0], counter[0]))
    return int(options["login_status"]), b"", cookies


LOGIN_PAGE = b"<html><body><form method=\"post\" action=\"/FormLogin\">Login</form></body></html>"
PORTAL_PAGE = (b"<html><head><title>Start</title></head>\n"
               b"<meta http-equiv='refresh' content='0; url=/Portal/Portal.mwsl?PriNav=Start'>\n</html>\n")


def ended_session(page):
    """The answer to a request of an ended session, as option session_end says:
    status, body, extra head lines."""
    end = options["session_end"]
    if end == "302":
        return 302, b"", b"Location: /FormLogin\r\n"
    if end == "403":
        return 403, LOGIN_PAGE, b""
    return 200, page, b""


def failing(path):
    """The status (and Retry-After) option fail gives this request, or None."""
    for ending, entry in failing_paths.items():
        if entry[1] > 0 and path.endswith(ending.encode("latin-1")):
            entry[1] -= 1
            return entry[0], entry[2]
    return None


def in_session(cookie_header):
    """Whether the Cookie header carries the cookie of a live form-login session."""
    for part in cookie_header.split(";"):
        name, _, value = part.strip().partition("=")
        if name in ("siemens_ad_session", "siemens_web_secure") and value in sessions:
            return True
    return False


def job_reply_for(start):
    """The fault option job_reply gives the job at byte `start`: a plain KIND is every
    job's; KIND@START,KIND@START gives each listed job its own."""
    setting = options["job_reply"]
    if "@" not in setting:
        return setting
    for entry in setting.split(","):
        kind, _, at = entry.partition("@")
        if at.isdigit() and int(at) == start:
            return kind
    return ""


def s7_job(verb, body):
    if len(body) < 24 or body[0] != 0x32:
        return 400, b""
    function = body[10]
    count = (body[16] << 8) | body[17]
    db = (body[18] << 8) | body[19]
    address = (body[21] << 16) | (body[22] << 8) | body[23]
    start = address >> 3
    if db != int(options["db"]):
        return 404, b""
    kind = job_reply_for(start)
    if kind == "html":
        return 200, LOGIN_PAGE
    if kind == "otherref":
        # The acknowledgement of some other job (its reference one more).
        other = bytearray(body)
        other[5] = (other[5] + 1) & 0xFF
        data = bytes(image[start:start + count]) if function == 4 else b""
        return 200, ack(bytes(other), 1, (b"\xff\x04" + (count * 8).to_bytes(2, "big")) if function == 4 else b"\xff",
                        len(data)) + data
    if kind == "short" and verb == b"get" and function == 4:
        data = bytes(image[start:start + count - 2])
        head = ack(body, 1, b"\xff\x04" + ((count - 2) * 8).to_bytes(2, "big"), len(data) + 2)
        return 200, head + b"\x00\x00" + data
    if kind == "cuthead" and verb == b"get" and function == 4:
        # An acknowledgement that ends inside its data item's head: no length, no data.
        return 200, ack(body, 1, b"\xff\x04\x00")
    if kind == "cutdata" and verb == b"get" and function == 4:
        # The item declares what was asked and the reply ends two bytes early.
        data = bytes(image[start:start + count - 2])
        return 200, ack(body, 1, b"\xff\x04" + (count * 8).to_bytes(2, "big"), len(data) + 2) + data
    if kind == "stopped":
        # Error class 0x85, code 0x00 in the head; no parameter items, no data.
        head = b"\x32\x03\x00\x00" + body[4:6] + b"\x00\x00\x00\x00\x85\x00"
        return 200, head
    if kind == "refused":
        # Acknowledged with an item that failed ("object does not exist"), no data.
        return 200, ack(body, 1, b"\x0a\x00\x00\x00" if function == 4 else b"\x0a")
    if verb == b"get" and function == 4:
        data = bytes(image[start:start + count])
        head = ack(body, 1, b"\xff\x04" + (count * 8).to_bytes(2, "big"), len(data))
        # Option ack: more acknowledgement bytes than the 18 of the rule.
        return 200, head + bytes(max(0, int(options["ack"]) - len(head))) + data
    if verb == b"put" and function == 5:
        item = body[24:]
        if len(item) >= 4:
            transport = item[1]
            bits = (item[2] << 8) | item[3]
            value = item[4:]
            if transport == 3:
                bit = address & 7
                image[start] = (image[start] & ~(1 << bit)) | ((value[0] & 1) << bit)
            else:
                n = (bits + 7) // 8 if transport in (3, 4, 5) else bits
                image[start:start + n] = value[:n]
        return int(options["put_status"]), ack(body, 1, b"\xff")
    return 400, b""


def ack(job, items, data, extra=0):
    """The S7 acknowledgement of a job: the head (with the job's PDU reference), the
    function and item count, then the data part (return codes and item heads)."""
    length = len(data) + extra
    return (b"\x32\x03\x00\x00" + job[4:6] + b"\x00\x02" + length.to_bytes(2, "big") + b"\x00\x00" +
            bytes([job[10], items]) + data)


def reply(wfile, status, body, ctype=b"text/plain", extra=b""):
    reason = {200: b"OK", 302: b"Found", 401: b"Unauthorized", 403: b"Forbidden", 404: b"Not Found",
              408: b"Request Timeout", 429: b"Too Many Requests", 500: b"Internal Server Error",
              503: b"Service Unavailable"}.get(status, b"X")
    wfile.write(b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: keep-alive\r\n%s\r\n"
                % (status, reason, ctype, len(body), extra) + body)
    wfile.flush()


def control(target):
    path, _, query = target.partition(b"?")
    cmd = path[len(b"/_sim/"):]
    q = unquote(query.decode("latin-1"))
    with lock:
        if cmd == b"requests":
            return "".join(r + "\n" for r in requests).encode()
        if cmd == b"writes":
            return "".join(w + "\n" for w in writes).encode()
        if cmd == b"bodies":
            i = int(q or "-1")
            return bodies[i].hex().encode() if -len(bodies) <= i < len(bodies) else b""
        if cmd == b"option":
            k, _, v = q.partition("=")
            options[k] = v
        elif cmd == b"get":
            return variables.get(q, "").encode()
        elif cmd == b"set":
            k, _, v = q.partition("=")
            variables[k] = v
        elif cmd == b"image":
            off, _, n = q.partition(",")
            return bytes(image[int(off):int(off) + int(n)]).hex().encode()
        elif cmd == b"fill":
            off, _, h = q.partition("=")
            data = bytes.fromhex(h)
            image[int(off):int(off) + len(data)] = data
        elif cmd == b"fail":
            path, _, rest = q.partition("=")
            parts = rest.split(",")
            failing_paths[path] = [int(parts[0]), int(parts[1]) if len(parts) > 1 else 1,
                                   parts[2] if len(parts) > 2 else ""]
        elif cmd == b"restart":
            sessions.clear()
            failing_logins[0] = int(q or "0")
        elif cmd == b"expire":
            expired.update(tokens)
            tokens.clear()
        elif cmd == b"clear":
            requests.clear()
            bodies.clear()
            writes.clear()
    return b"OK"


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        sock = self.request
        secure = False
        try:
            first = sock.recv(1, socket.MSG_PEEK)
        except OSError:
            first = b""
        if first == b"\x16" and tls_context[0] is not None:
            try:
                self.request = tls_context[0].wrap_socket(sock, server_side=True)
                secure = True
            except (ssl.SSLError, OSError):
                self.request = sock
        self.secure = secure
        super().setup()

    def handle(self):
        while True:
            try:
                req = read_request(self.rfile)
            except (OSError, ssl.SSLError):
                return
            if req is None:
                return
            method, target, headers, body = req
            close = headers.get("connection", "").lower() == "close"
            if target.startswith(b"/_sim/"):
                reply(self.wfile, 200, control(target))
                if close:
                    return
                continue
            token = headers.get("x-auth-token", "")
            local.token = token
            with lock:
                requests.append("%s %s %s %s" % (method.decode(), target.decode("latin-1"),
                                                  "tls" if self.secure else "plain", token))
                if method == b"POST":
                    bodies.append(body)
            path = target.partition(b"?")[0]
            with lock:
                fault = failing(path)
            if fault is not None:
                status, after = fault
                reply(self.wfile, status, b"busy", extra=b"Retry-After: %s\r\n" % after.encode() if after else b"")
            elif method == b"POST" and path.endswith(b"/api/jsonrpc"):
                with lock:
                    gone = token in expired or (options["refuse_tokens"] == "1" and token != "")
                    busy = options["api_login"] == "busy" and b"Api.Login" in body
                    text = b"" if gone or busy else jsonrpc(body)
                if busy:
                    reply(self.wfile, 503, b"busy")
                elif gone:
                    reply(self.wfile, 401, b"Unauthorized")
                else:
                    reply(self.wfile, 200, text, b"application/json")
            elif method == b"GET" and path.endswith(b"/FormLogin"):
                reply(self.wfile, 200, LOGIN_PAGE, b"text/html")
            elif method == b"POST" and path.endswith(b"/FormLogin"):
                if target.endswith(b"?LOGOUT"):
                    reply(self.wfile, 200, b"bye")
                else:
                    time.sleep(int(options["login_delay"]) / 1000.0)
                    with lock:
                        status, text, cookies = form_login(body)
                    reply(self.wfile, status, text, extra=cookies)
            elif method == b"POST" and b"/__S7Sys/" in path:
                verb = path.split(b"/__S7Sys/")[1].split(b"/")[0]
                with lock:
                    extra = b""
                    if options["sessions"] == "1" and not in_session(headers.get("cookie", "")):
                        status, data, extra = ended_session(LOGIN_PAGE)
                    else:
                        status, data = s7_job(verb, body)
                    if options["job_reply"] == "redirect":
                        # An ended session sent to the login form, as many web servers do.
                        status, data, extra = 302, b"", b"Location: /FormLogin\r\n"
                    elif options["job_reply"] == "forbidden":
                        status, data = 403, LOGIN_PAGE
                reply(self.wfile, status, data, b"application/octet-stream", extra)
            else:
                self.serve_file(path, headers.get("cookie", ""))
            if close:
                return

    def serve_file(self, path, cookie):
        name = unquote(path.decode("latin-1")).lstrip("/")
        with lock:
            protected = options["protect"] != "" and name.startswith(options["protect"]) and not in_session(cookie)
        if protected:
            status, data, extra = ended_session(PORTAL_PAGE)
            reply(self.wfile, status, data, b"text/html", extra)
            return
        if name == "" or name.endswith("/"):
            name += "index.htm"
        full = os.path.realpath(os.path.join(pages[0], name))
        root = os.path.realpath(pages[0])
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            reply(self.wfile, 404, b"")
            return
        with open(full, "rb") as f:
            data = f.read()
        reply(self.wfile, 200, data, b"text/html" if full.endswith((".htm", ".html")) else b"application/octet-stream")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = sys.argv[1:]
    portfile = args.pop(0)
    cert = key = None
    while args:
        k = args.pop(0)
        v = args.pop(0)
        if k == "--vars":
            with open(v, encoding="utf-8") as f:
                for line in f.read().split("\n"):
                    if "=" in line:
                        n, _, val = line.partition("=")
                        variables[n] = val
        elif k == "--pages":
            pages[0] = v
        elif k == "--cert":
            cert = v
        elif k == "--key":
            key = v
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        tls_context[0] = context
    server = Server(("127.0.0.1", 0), Handler)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
