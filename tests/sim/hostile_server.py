#!/usr/bin/env python3
"""A hostile or broken web server for the HTTP client's tests: the same port on two
loopback hosts, 127.0.0.1 and 127.0.0.2, so that what one host sets or asks for can
be watched at the other. It writes its port into the file named by the first
argument and serves until it is killed. Huge bodies are streamed, never held.

Paths (the query selects details):
  /ok                      200 "hello"
  /echo-cookie             200 with the Cookie header received ("" none)
  /echo-auth               200 with the Authorization header received ("" none)
  /setcookie?name=N&value=V   200 with "Set-Cookie: N=V; path=/"
  /manycookies?from=K&count=C 200 with C Set-Cookie lines c<K>=v .. c<K+C-1>=v
  /bigcookie               200 with one Set-Cookie of 100 KB
  /redirect?to=URL&cl=1    302 to URL; with cl=1 a Content-Location line before Location
  /auth                    401 (Basic) without Authorization, else 200 with its value
  /huge?n=N&nolen=1&chunked=1&gzip=1  200 with N bytes of 'x' (N=0: without
                           end); Content-Length unless nolen or chunked; labelled
                           gzip with gzip=1; blocks start with control bytes
                           with ctl=1
  /bomb?raw=1              a gzip body of 1 MB that inflates to 1 GiB of zeros,
                           Content-Encoding gzip unless raw
  /reset?n=N&nolen=1       200 announcing 2N bytes (or none), N bytes, then a reset
  /bighead?kb=K            a response head of K KB, then "ok"
  /length?v=TEXT           "Content-Length: TEXT", "ok", then the connection closes
  /trickle?ms=M&n=N        200 with Content-Length N (default 100000), one byte every
                           M ms (default 100)
  /pieces?ms=M&gzip=1&width=W  200, chunked, a well-formed body of 3 chunks ("alpha",
                           "beta", "gamma"; packed with gzip=1) sent in pieces M ms
                           apart (default 50): head, each size line, each data, each
                           CR LF after data, the last chunk; with width=W every size
                           (the last one too) is written with W hex digits, leading zeros
  /chunksize?v=HEX&data=D&endless=1  200, chunked: "hello" in a chunk of its own, then a
                           chunk whose size line is HEX and whose data is D (default
                           "world"), and the end; with endless=1 the second size line never
                           ends (its extension goes on until the client leaves)
  /framing                 200, chunked, then CR LF pairs without end and no chunk
  /fields?head=H&chunked=1&gzip=1&ce=E&excess=1  200 with 100 bytes ("0123456789" ten times;
                           packed with gzip=1, labelled "Content-Encoding: E", default gzip, none
                           for no such line), counted or in chunks of 26, the first 30 bytes
                           or the first chunk with the head and the rest apart, 20 ms later;
                           a head line before the framing's: H length "Content-Length: 10",
                           zerolength "Content-Length: 0", longlength "Content-Length: 1000",
                           xlength "X-Original-Content-Length: 10",
                           infolength "X-Info: content-length: 10", xchunked
                           "X-Transfer-Encoding: chunked", nul "X-Info: a", a NUL byte and
                           "b", crcr "X-Info: a" ending in CR CR LF, foldchunked
                           "Transfer-Encoding:" with "chunked" on a folded line, foldinfo
                           "X-Info: a" with "b" on a folded line, spacedchunked
                           "Transfer-Encoding : chunked", spacedtype "Content-Type : text/plain", tegzip "Transfer-Encoding: gzip",
                           foldstatus " Transfer-Encoding: chunked" (folded behind the
                           status line), foldconn "Connection: keep-alive" with "close"
                           folded, foldce "Content-Encoding: identity" with "gzip" folded,
                           spacedconn "Connection : close", mixedchunked the chunked line in
                           mixed case, crchunked "X-Info: a", a bare CR and
                           "Transfer-Encoding: chunked", crstatus the status line with a bare
                           CR and "Transfer-Encoding: chunked" behind it; a coding E beginning "deflate" is
                           packed as zlib data;
                           with excess=1 six bytes
                           more than the length follow the body and the connection closes;
                           with noframe=1 the framing line is left out and the connection
                           closes behind the body; after=H puts a head line of the same names
                           behind the framing's line; cl=TEXT writes the length's value as TEXT,
                           N standing for the body's length (the connection closes behind
                           the body); chunked ones with trailer=T end with the trailer field
                           deflate "Content-Encoding: deflate", length "Content-Length: 0",
                           cookie "Set-Cookie: trailed=1; path=/", close "Connection:
                           close" and "X-Checksum: 42", or status "HTTP/1.1: x" followed by
                           the deflate and the cookie fields
  /interim?code=N&n=K&cl=1&split=1  K (default 1) interim heads of status N (with a Link
                           line; with cl=1 a "Content-Length: 5" too; with split=1 each
                           in two packets), then the 100 bytes of /fields counted
  /cuthead                 a status line 200 and one header line, then the connection
                           closes before the head's end
  /_requests               "R": requests this host answered so far (not counted)
"""
import random
import socket
import socketserver
import struct
import sys
import threading
import time
import zlib
from urllib.parse import urlparse, parse_qs

from http_fault_server import read_request

BLOCK = 1 << 20
BOMB_BLOCKS = 1024  # 1 GiB of zeros

lock = threading.Lock()
requests = {}


def bomb_segment():
    # After a full flush the compressor keeps no history, so the same 1 MiB of
    # zeros compresses to the same bytes every time: the stream repeats it.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(b"\0" * BLOCK) + c.flush(zlib.Z_FULL_FLUSH)


SEGMENT = bomb_segment()
FINAL_BLOCK = b"\x03\x00"  # an empty last block with fixed codes
GZIP_HEADER = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"


def reply(sock, body, extra=b"", status=b"200 OK"):
    sock.sendall(b"HTTP/1.1 " + status + b"\r\n" + extra + b"Content-Length: %d\r\n\r\n" % len(body) + body)


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def stream_huge(sock, query):
    n = int(query.get("n", ["0"])[0])
    chunked = "chunked" in query
    head = b"HTTP/1.1 200 OK\r\n"
    if "gzip" in query:
        head += b"Content-Encoding: gzip\r\n"
    if chunked:
        head += b"Transfer-Encoding: chunked\r\n"
    elif n > 0 and "nolen" not in query:
        head += b"Content-Length: %d\r\n" % n
    sock.sendall(head + b"\r\n")
    # ctl=1: each block starts with terminal control bytes.
    block = (b"\x1b[2J\x07\r\n" if "ctl" in query else b"") + b"x" * BLOCK
    sent = 0
    while n == 0 or sent < n:
        piece = block if n == 0 else block[:min(len(block), n - sent)]
        sock.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n" if chunked else piece)
        sent += len(piece)
    if chunked:
        sock.sendall(b"0\r\n\r\n")


def send_pieces(sock, query):
    gap = int(query.get("ms", ["50"])[0]) / 1000.0
    body = b"alphabetagamma"
    head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
    if "gzip" in query:
        head += b"Content-Encoding: gzip\r\n"
        c = zlib.compressobj(9, zlib.DEFLATED, 31)
        body = c.compress(body) + c.flush()
    third = len(body) // 3
    chunks = [body[:third], body[third:2 * third], body[2 * third:]] if "gzip" in query else [b"alpha", b"beta", b"gamma"]
    width = int(query.get("width", ["1"])[0])
    pieces = [head + b"\r\n"]
    for chunk in chunks:
        pieces += [b"%0*x\r\n" % (width, len(chunk)), chunk, b"\r\n"]
    pieces.append(b"%0*x\r\n\r\n" % (width, 0))
    for piece in pieces:
        sock.sendall(piece)
        time.sleep(gap)


def send_chunk_size(sock, query):
    sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
    if "endless" in query:
        sock.sendall(b"5;ext=")
        while True:
            sock.sendall(b"x" * 512)
            time.sleep(0.01)
    data = query.get("data", ["world"])[0].encode()
    sock.sendall(query.get("v", ["5"])[0].encode() + b"\r\n" + data + b"\r\n0\r\n\r\n")


FIELD_LINES = {
    "length": b"Content-Length: 10\r\n",
    "zerolength": b"Content-Length: 0\r\n",
    "longlength": b"Content-Length: 1000\r\n",
    "xlength": b"X-Original-Content-Length: 10\r\n",
    "infolength": b"X-Info: content-length: 10\r\n",
    "xchunked": b"X-Transfer-Encoding: chunked\r\n",
    "nul": b"X-Info: a\0b\r\n",
    "crcr": b"X-Info: a\r\r\n",
    "foldchunked": b"Transfer-Encoding:\r\n chunked\r\n",
    "foldinfo": b"X-Info: a\r\n\tb\r\n",
    "spacedtype": b"Content-Type : text/plain\r\n",
    "spacedchunked": b"Transfer-Encoding : chunked\r\n",
    "tegzip": b"Transfer-Encoding: gzip\r\n",
    "foldstatus": b" Transfer-Encoding: chunked\r\n",
    "foldconn": b"Connection: keep-alive\r\n close\r\n",
    "foldce": b"Content-Encoding: identity\r\n gzip\r\n",
    "spacedconn": b"Connection : close\r\n",
    "mixedchunked": b"tRANSFER-eNCODING: chunked\r\n",
    "crchunked": b"X-Info: a\rTransfer-Encoding: chunked\r\n",
}


# Trailer fields behind the last chunk: they frame, code and set nothing.
TRAILERS = {
    "": b"",
    "deflate": b"Content-Encoding: deflate\r\n",
    "length": b"Content-Length: 0\r\n",
    "cookie": b"Set-Cookie: trailed=1; path=/\r\n",
    "close": b"Connection: close\r\nX-Checksum: 42\r\n",
    # A field whose name begins as a status line does: no new head.
    "status": b"HTTP/1.1: x\r\nContent-Encoding: deflate\r\nSet-Cookie: trailed=1; path=/\r\n",
}


def send_fields(sock, query):
    body = b"0123456789" * 10
    if query.get("head", [""])[0] == "crstatus":
        head = b"HTTP/1.1 200 OK\rTransfer-Encoding: chunked\r\n"
    else:
        head = b"HTTP/1.1 200 OK\r\n" + FIELD_LINES[query.get("head", ["xlength"])[0]]
    if "gzip" in query:
        coding = query.get("ce", ["gzip"])[0]
        if coding != "none":
            head += b"Content-Encoding: " + coding.encode("latin-1") + b"\r\n"
        c = zlib.compressobj(9, zlib.DEFLATED, 15 if coding.startswith("deflate") else 31)
        body = c.compress(body) + c.flush()
    # noframe=1: no framing line of our own (the head line gives it or nothing does);
    # the connection then closes behind the body.
    bare = "noframe" in query
    after = FIELD_LINES[query["after"][0]] if "after" in query else b""
    if "chunked" in query:
        pieces = [b"%x\r\n" % len(body[i:i + 26]) + body[i:i + 26] + b"\r\n" for i in range(0, len(body), 26)]
        framing = b"" if bare else b"Transfer-Encoding: chunked\r\n"
        trailer = TRAILERS[query.get("trailer", [""])[0]]
        pieces = [head + framing + after + b"\r\n" + pieces[0]] + pieces[1:] + [b"0\r\n" + trailer + b"\r\n"]
    else:
        # cl=TEXT: the length's value as TEXT, N standing for the body's length.
        length = query.get("cl", ["N"])[0].replace("N", str(len(body))).encode("latin-1")
        framing = b"" if bare else b"Content-Length: " + length + b"\r\n"
        pieces = [head + framing + after + b"\r\n" + body[:30], body[30:]]
        # A length other than the body's leaves bytes no reader may take for the next reply.
        bare = bare or "cl" in query
    if "excess" in query:
        pieces[-1] += b"EXCESS"
    # The rest apart from the head, so that it is read by the framing the head gave.
    for i, piece in enumerate(pieces):
        if i:
            time.sleep(0.02)
        sock.sendall(piece)
    # Bytes past the framing leave the connection unusable.
    if bare:
        sock.shutdown(socket.SHUT_RDWR)
    return "excess" not in query and not bare


def stream_bomb(sock, query):
    length = len(GZIP_HEADER) + BOMB_BLOCKS * len(SEGMENT) + len(FINAL_BLOCK) + 8
    encoding = b"" if "raw" in query else b"Content-Encoding: gzip\r\n"
    sock.sendall(b"HTTP/1.1 200 OK\r\n" + encoding + b"Content-Length: %d\r\n\r\n" % length + GZIP_HEADER)
    for _ in range(BOMB_BLOCKS):
        sock.sendall(SEGMENT)
    crc = 0
    zeros = b"\0" * BLOCK
    for _ in range(BOMB_BLOCKS):
        crc = zlib.crc32(zeros, crc)
    sock.sendall(FINAL_BLOCK + struct.pack("<II", crc, (BOMB_BLOCKS * BLOCK) & 0xFFFFFFFF))


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        host = sock.getsockname()[0]
        try:
            while self.serve_one(sock, host):
                pass
        except OSError:
            pass  # the client went away: that is what most cases are about

    def serve_one(self, sock, host):
        req = read_request(self.rfile, self.wfile)
        if req is None:
            return False
        method, target, headers, body = req
        url = urlparse(target)
        query = parse_qs(url.query)
        path = url.path
        if path != "/_requests":
            with lock:
                requests[host] = requests.get(host, 0) + 1
        if path == "/ok":
            reply(sock, b"hello")
        elif path == "/_requests":
            with lock:
                reply(sock, b"%d" % requests.get(host, 0))
        elif path == "/echo-cookie":
            reply(sock, headers.get("cookie", "").encode("latin-1"))
        elif path == "/echo-auth":
            reply(sock, headers.get("authorization", "").encode("latin-1"))
        elif path == "/setcookie":
            name = query.get("name", ["sid"])[0].encode()
            value = query.get("value", ["1"])[0].encode()
            reply(sock, b"ok", b"Set-Cookie: " + name + b"=" + value + b"; path=/\r\n")
        elif path == "/manycookies":
            first = int(query.get("from", ["0"])[0])
            count = int(query.get("count", ["200"])[0])
            lines = b"".join(b"Set-Cookie: c%d=v; path=/\r\n" % i for i in range(first, first + count))
            reply(sock, b"ok", lines)
        elif path == "/bigcookie":
            reply(sock, b"ok", b"Set-Cookie: big=" + b"c" * 100000 + b"; path=/\r\n")
        elif path == "/redirect":
            to = query.get("to", [""])[0].encode()
            other = b"Content-Location: /elsewhere\r\n" if "cl" in query else b""
            reply(sock, b"", other + b"Location: " + to + b"\r\n", b"302 Found")
        elif path == "/auth":
            if "authorization" in headers:
                reply(sock, headers["authorization"].encode("latin-1"))
            else:
                reply(sock, b"deny", b'WWW-Authenticate: Basic realm="plc"\r\n', b"401 Unauthorized")
        elif path == "/huge":
            stream_huge(sock, query)
            return "n" in query and query["n"][0] != "0"
        elif path == "/bomb":
            stream_bomb(sock, query)
        elif path == "/pieces":
            send_pieces(sock, query)
        elif path == "/cuthead":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n")
            sock.shutdown(socket.SHUT_RDWR)
            return False
        elif path == "/chunksize":
            send_chunk_size(sock, query)
        elif path == "/fields":
            return send_fields(sock, query)
        elif path == "/interim":
            code = query.get("code", ["103"])[0].encode()
            interim = b"HTTP/1.1 " + code + b" Early Hints\r\nLink: </a.css>; rel=preload\r\n"
            if "cl" in query:
                interim += b"Content-Length: 5\r\n"
            interim += b"\r\n"
            for _ in range(int(query.get("n", ["1"])[0])):
                if "split" in query:
                    sock.sendall(interim[:12])
                    time.sleep(0.02)
                    sock.sendall(interim[12:])
                else:
                    sock.sendall(interim)
                time.sleep(0.02)
            reply(sock, b"0123456789" * 10)
        elif path == "/framing":
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            while True:
                sock.sendall(b"\r\n" * 512)
                time.sleep(0.01)
        elif path == "/reset":
            n = int(query.get("n", ["50000"])[0])
            length = b"" if "nolen" in query else b"Content-Length: %d\r\n" % (2 * n)
            sock.sendall(b"HTTP/1.1 200 OK\r\n" + length + b"\r\n" + b"r" * n)
            time.sleep(0.05)
            reset(sock)
            return False
        elif path == "/bighead":
            kb = int(query.get("kb", ["8192"])[0])
            sock.sendall(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Filler: " + b"h" * 1010 + b"\r\n"
            for _ in range(kb):
                sock.sendall(line)
            sock.sendall(b"Content-Length: 2\r\n\r\nok")
        elif path == "/length":
            value = query.get("v", ["-1"])[0].encode()
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: " + value + b"\r\n\r\nok")
            sock.shutdown(socket.SHUT_RDWR)
            return False
        elif path == "/trickle":
            ms = int(query.get("ms", ["100"])[0])
            n = int(query.get("n", ["100000"])[0])
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
            for _ in range(n):
                sock.sendall(b"t")
                time.sleep(ms / 1000.0)
        else:
            reply(sock, b"", b"", b"404 Not Found")
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def ports():
    """Ports to try: below the range the kernel hands out for outgoing connections,
    which a machine busy with many tests can use up for a while, each held against
    the other test processes by a name in the abstract socket namespace, as the
    tests' own servers' ports are (tests/remote/web_client.h)."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(1000):
        port = random.randint(10000, max(low, 11000) - 1)
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            claim.bind("\0lumaview-test-port-%d" % port)
        except OSError:
            claim.close()
            continue
        yield port, claim


def main():
    error = None
    for port, claim in ports():
        try:
            first = Server(("127.0.0.1", port), Handler)
        except OSError as e:
            error = e
            claim.close()
            continue
        try:
            second = Server(("127.0.0.2", port), Handler)
            break
        except OSError as e:
            error = e
            first.server_close()
            claim.close()
    else:
        sys.exit("no port free on both hosts: %s" % error)
    for server in (first, second):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    import os
    parent = os.getppid()
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    # A test that was killed cannot stop its server: it ends with its parent.
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
