#!/usr/bin/env python3
"""A small HTTP/1.1 server on 127.0.0.1 that misbehaves on request, for the HTTP
client's tests. It writes its port into the file named by the first argument and
serves until it is killed (or /quit). With a certificate and a key file as second
and third arguments it speaks TLS.

Paths (the query selects details):
  /ok              200 with "hello", keep-alive
  /page/NAME       200 with "page" (a file of any name)
  /split?at=N      chunked "Wiki" + "pedia", the bytes sent in two parts split at N
  /http10          HTTP/1.0 reply without a Connection header
  /reset-once?k    the first request to each such target is answered by a reset, later ones by 200
  /close-after     200 with keep-alive, then the server closes the connection
  /bighead         a 9000-byte response head
  /cut             chunked body that ends before its last chunk, then close
  /cutlen          Content-Length 100 with 50 bytes, then close
  /big?n=N         200 with N bytes
  /continue        100 Continue and 200 in one send
  /echo            "<body length>:<content type>"
  /stats           "connections=C bodies=B requests=R"
  /authcount       "auth=A": requests that carried an Authorization header
  /dir/index.html  Digest login (RFC 2617: Mufasa / "Circle Of Life"), checked here;
                   200 with "nc=<nc>" for a right answer, else 401 with the challenge
  /ask-basic       always 401 with a Basic challenge (auth counts Authorization headers)
  /setcookie       200 with Set-Cookie lines of several forms
  /echo-cookie     200 with the Cookie header received as the body
  /ka              200 with "Keep-Alive: timeout=15"
  /ka-close        as /ka, then the server closes the connection
  /upload/NAME     POST: keeps content type and body (100 Continue first when asked)
  /uploaded?name=N 200 with "<content type>\n<body>" of that upload
  /slow            answers nothing for three seconds, then closes
  /redirect?to=L&code=C   status C (302) with Location L
  /loop?n=N        302 to /loop?n=N+1
  /busy?after=S    first request per target: 503 with Retry-After S; later ones 200 "ok"
  /auth            401 (Basic challenge) without Authorization, else 200 with the header's value
  /authstats       "authorized=A" requests that carried an Authorization header
  /cookie          200 with Set-Cookie: CvnSessionId=AB12; path=/
  /gzip?raw=1      a gzip body, with Content-Encoding gzip unless raw
  /silent          reads the request and never answers
  /stall           Content-Length 1000, 10 bytes, then nothing
  /servlet/oxalogin?user=U&password=P   sets JSESSIONID when P is "p&w d" or U is "good"
  /servlet/oxahome 200 "home"
  /cached          200 "kept" with ETag "v1"; 304 when If-None-Match names it
"""
import gzip
import hashlib
import socket
import socketserver
import struct
import sys
import threading
import time
from urllib.parse import urlparse, parse_qs

lock = threading.Lock()
stats = {"connections": 0, "bodies": 0, "requests": 0, "auth": 0}
uploads = {}
DIGEST_REALM = "testrealm@host.com"
DIGEST_NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"
DIGEST_OPAQUE = "5ccc069c403ebaf9f0171e9517f40e41"
DIGEST_USERS = {"Mufasa": "Circle Of Life"}


def md5hex(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest_params(value):
    """The name=value pairs of a Digest Authorization value."""
    params = {}
    rest = value[len("Digest "):] if value.startswith("Digest ") else ""
    while rest:
        rest = rest.lstrip(" ,")
        name, _, rest = rest.partition("=")
        if rest.startswith('"'):
            val, _, rest = rest[1:].partition('"')
        else:
            val, _, rest = rest.partition(",")
        params[name.strip()] = val
    return params


def digest_check(method, target, value):
    """The nc of a right RFC 2617 answer, else None."""
    p = digest_params(value or "")
    password = DIGEST_USERS.get(p.get("username"))
    if password is None or p.get("uri") != target or p.get("nonce") != DIGEST_NONCE:
        return None
    if p.get("realm") != DIGEST_REALM or p.get("opaque") != DIGEST_OPAQUE:
        return None
    ha1 = md5hex("%s:%s:%s" % (p["username"], DIGEST_REALM, password))
    ha2 = md5hex("%s:%s" % (method, target))
    if p.get("qop") == "auth":
        expected = md5hex("%s:%s:%s:%s:%s:%s" % (ha1, DIGEST_NONCE, p.get("nc"), p.get("cnonce"), "auth", ha2))
    else:
        expected = md5hex("%s:%s:%s" % (ha1, DIGEST_NONCE, ha2))
    return p.get("nc") if p.get("response") == expected else None
reset_done = set()


def count(key, n=1):
    with lock:
        stats[key] += n


def read_request(rfile, wfile):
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
    body = b""
    if headers.get("expect", "").lower() == "100-continue":
        wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        wfile.flush()
    length = int(headers.get("content-length", "0") or 0)
    if length:
        body = rfile.read(length)
    parts = line.decode("latin-1").split()
    return parts[0], parts[1], headers, body


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        counted = False
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            req = read_request(self.rfile, self.wfile)
            if req is None:
                return
            method, target, headers, body = req
            url = urlparse(target)
            # The test's own questions for the counters are not counted.
            if url.path not in ("/stats", "/authcount", "/uploaded", "/authstats", "/homestats"):
                if not counted:
                    count("connections")
                    counted = True
                count("requests")
                if body:
                    count("bodies")
                if "authorization" in headers:
                    count("auth")
            query = parse_qs(url.query)
            path = url.path
            if path == "/ok":
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
            elif path.startswith("/page/"):
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage")
            elif path == "/split":
                at = int(query.get("at", ["0"])[0])
                data = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        b"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n")
                sock.sendall(data[:at])
                time.sleep(0.02)
                sock.sendall(data[at:])
            elif path == "/status":
                # A reply of the status asked for: 204 without a body, any other with
                # part of a file (as a 206 brings).
                code = int(query.get("code", ["200"])[0])
                if code == 204:
                    sock.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
                else:
                    sock.sendall(b"HTTP/1.1 %d Status\r\nContent-Range: bytes 0-4/100\r\n"
                                 b"Content-Length: 5\r\n\r\nhello" % code)
            elif path == "/http10":
                sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
            elif path == "/reset-once":
                with lock:
                    first = target not in reset_done
                    reset_done.add(target)
                if first:
                    reset(sock)
                    return
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            elif path == "/close-after":
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                time.sleep(0.02)
                sock.shutdown(socket.SHUT_RDWR)
                return
            elif path == "/bighead":
                head = b"HTTP/1.1 200 OK\r\n" + b"X-Filler: " + b"a" * 9000 + b"\r\nContent-Length: 2\r\n\r\nok"
                sock.sendall(head)
            elif path == "/cut":
                sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n")
                sock.shutdown(socket.SHUT_RDWR)
                return
            elif path == "/cutlen":
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 50)
                sock.shutdown(socket.SHUT_RDWR)
                return
            elif path == "/big":
                n = int(query.get("n", ["0"])[0])
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n + b"b" * n)
            elif path == "/echo":
                data = b"%d:%s" % (len(body), headers.get("content-type", "").encode())
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
            elif path == "/continue":
                sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n"
                             b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
            elif path == "/dir/index.html":
                nc = digest_check(method, target, headers.get("authorization"))
                if nc is None:
                    sock.sendall(('HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="%s", '
                                  'qop="auth,auth-int", nonce="%s", opaque="%s"\r\nContent-Length: 0\r\n\r\n'
                                  % (DIGEST_REALM, DIGEST_NONCE, DIGEST_OPAQUE)).encode())
                else:
                    data = ("nc=%s" % nc).encode()
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
            elif path == "/ask-basic":
                sock.sendall(b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="other"\r\n'
                             b"Content-Length: 0\r\n\r\n")
            elif path == "/setcookie":
                sock.sendall(b"HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/; HttpOnly\r\n"
                             b"Set-Cookie: tok=xyz; Secure\r\nset-cookie: lang=de\r\nContent-Length: 2\r\n\r\nok")
            elif path == "/echo-cookie":
                data = headers.get("cookie", "").encode()
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
            elif path in ("/ka", "/ka-close"):
                sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=15\r\n"
                             b"Content-Length: 2\r\n\r\nok")
                if path == "/ka-close":
                    time.sleep(0.02)
                    sock.shutdown(socket.SHUT_RDWR)
                    return
            elif path.startswith("/upload/"):
                with lock:
                    uploads[path[len("/upload/"):]] = (headers.get("content-type", ""), body)
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            elif path == "/uploaded":
                with lock:
                    ctype, data = uploads.get(query.get("name", [""])[0], ("", b""))
                data = ctype.encode() + b"\n" + data
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(data)
                             + data)
                return
            elif path == "/slow":
                time.sleep(3)
                return
            elif path == "/authcount":
                with lock:
                    data = ("auth=%d" % stats["auth"]).encode()
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(data)
                             + data)
                return
            elif path == "/stats":
                with lock:
                    text = "connections=%d bodies=%d requests=%d" % (
                        stats["connections"], stats["bodies"], stats["requests"])
                data = text.encode()
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                             % len(data) + data)
                return
            elif path == "/redirect":
                code = int(query.get("code", ["302"])[0])
                to = query.get("to", [""])[0]
                sock.sendall(b"HTTP/1.1 %d Moved\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                             % (code, to.encode()))
            elif path == "/loop":
                n = int(query.get("n", ["0"])[0])
                sock.sendall(b"HTTP/1.1 302 Found\r\nLocation: /loop?n=%d\r\nContent-Length: 0\r\n\r\n" % (n + 1))
            elif path == "/busy":
                with lock:
                    first = target not in reset_done
                    reset_done.add(target)
                if first:
                    after = query.get("after", ["1"])[0].encode()
                    sock.sendall(b"HTTP/1.1 503 Busy\r\nRetry-After: %s\r\nContent-Length: 0\r\n\r\n" % after)
                else:
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            elif path == "/auth":
                if "authorization" in headers:
                    data = headers["authorization"].encode()
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
                else:
                    sock.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"plc\"\r\n"
                                 b"Content-Length: 4\r\n\r\ndeny")
            elif path == "/authstats":
                with lock:
                    data = b"authorized=%d" % stats["auth"]
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(data)
                             + data)
                return
            elif path == "/cookie":
                sock.sendall(b"HTTP/1.1 200 OK\r\nSet-Cookie: CvnSessionId=AB12; path=/\r\n"
                             b"Content-Length: 2\r\n\r\nok")
            elif path == "/gzip":
                data = gzip.compress(b"hello gzip " * 20)
                encoding = b"" if "raw" in query else b"Content-Encoding: gzip\r\n"
                sock.sendall(b"HTTP/1.1 200 OK\r\n" + encoding + b"Content-Length: %d\r\n\r\n" % len(data) + data)
            elif path == "/silent":
                time.sleep(30)
                return
            elif path == "/stall":
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"s" * 10)
                time.sleep(30)
                return
            elif path == "/servlet/oxalogin":
                user = query.get("user", [""])[0]
                password = query.get("password", [""])[0]
                cookie = b""
                if user == "good" or password == "p&w d":
                    cookie = b"Set-Cookie: JSESSIONID=PORTAL1; path=/\r\n"
                sock.sendall(b"HTTP/1.1 200 OK\r\n" + cookie + b"Content-Length: 2\r\n\r\nok")
            elif path == "/cached":
                if headers.get("if-none-match") == '"v1"':
                    sock.sendall(b'HTTP/1.1 304 Not Modified\r\nETag: "v1"\r\n\r\n')
                else:
                    sock.sendall(b'HTTP/1.1 200 OK\r\nETag: "v1"\r\nContent-Length: 4\r\n\r\nkept')
            elif path == "/servlet/oxahome":
                with lock:
                    stats.setdefault("home", 0)
                    stats["home"] += 1
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhome")
            elif path == "/homestats":
                with lock:
                    data = b"home=%d" % stats.get("home", 0)
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(data)
                             + data)
                return
            elif path == "/quit":
                threading.Thread(target=self.server.shutdown).start()
                return
            else:
                sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(port))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
