#!/usr/bin/env python3
"""A WEBfactory web service on 127.0.0.1 for the WEBfactory tests and the demo.

  webfactory_sim.py PORTFILE [--vars FILE] [--pages DIR]

SOAP 1.1 over HTTP/1.0 served by python3-spyne, which parses every envelope and
serves the service description ("GET /wfmobile/MainService.asmx?WSDL"); a thin
layer drops spyne's "tns:" prefixes from the replies, as the real service answers
unprefixed. One request per connection; the reply carries a Content-Length and the
connection closes.

Services: /wfmobile/MainService.asmx (Connect, ReadValuesToString,
WriteValueFromString) and /SampleRequestAction/RequestAction.asmx
(RequestActionFromString, namespace with a trailing '/'). Unknown signals read as
"" with error code 5. Other paths are files of the pages folder.

Control requests (/_sim/...): requests (one line per request: target and
SOAPAction), bodies?N (the N-th POST body), option?KEY=VALUE, get?NAME, clear.
Options: segment=N sends replies in N-byte pieces; connect_result, session,
write_result, action_result, action_id, action_string; namespace (the service
namespace); drop_string=1 leaves the last value out of a read reply,
extra_string=1 adds one value more; empty_form=selfclosing|tight|nil writes an
empty value as <string />, <string/> or <string xsi:nil="true" />;
close_early=1 closes before the whole reply was sent; pad=N adds N blanks behind a
SOAP reply's envelope; length_line=TEXT puts a line "Content-Length: TEXT" before the
SOAP reply's own; int_form=zeros writes every result, error code and action id with 30
leading zeros (8 as 0...08), int_form=empty a read's result without its number, int_form=hex
every one in hexadecimal (8 as 0x8);
framing=close sends service replies without a length (the
close ends them), framing=chunked in chunks of chunk_size bytes (HTTP/1.1, as a proxy in
between may answer); head_lf=1 ends the service replies' head lines with a bare LF;
head_nul=1 puts a line "X-Info: a", a NUL and "b" before their Content-Length;
xml_form=prefixed leaves spyne's "tns:" prefixes on the reply's elements, spaced puts a
blank before the '>' of every tag without attributes, lines puts a line end and blanks
before every start tag; interim=1 sends a 100 and a 103 (with a length and chunks named) before each service
reply, and a trailer with a length and a coding behind the last chunk of a chunked one.
"""
import os
import re
import socket
import socketserver
import sys
import threading
import time
from io import BytesIO
from urllib.parse import unquote

sys.path.insert(0, "/usr/lib/python3/dist-packages")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logging  # noqa: E402

from corvalink_sim import read_request  # noqa: E402

logging.disable(logging.CRITICAL)
from spyne import Application, Array, Integer32, ServiceBase, Unicode, rpc  # noqa: E402
from spyne.protocol.soap import Soap11  # noqa: E402
from spyne.server.wsgi import WsgiApplication  # noqa: E402

lock = threading.RLock()
variables = {}
requests = []
bodies = []
writes = []
options = {"segment": "0", "connect_result": "0", "session": "abc", "write_result": "0", "action_result": "0",
           "action_id": "7", "action_string": "open", "drop_string": "0", "extra_string": "0", "empty_form": "",
           "close_early": "0", "pad": "0", "length_line": "", "framing": "", "chunk_size": "7", "head_lf": "0", "head_nul": "0", "int_form": "", "interim": "0", "xml_form": "", "comment_values": "0",
           "namespace": "http://wf.sim/webfactory/webservices"}
pages = ["."]
# Interim answers before a service reply (interim=1), with fields that frame nothing.
INTERIM = (b"HTTP/1.1 100 Continue\r\n\r\n"
           b"HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n")


class MainService(ServiceBase):
    @rpc(_returns=(Integer32, Unicode), _out_variable_names=("ConnectResult", "SessionId"))
    def Connect(ctx):
        return int(options["connect_result"]), options["session"]

    @rpc(Unicode, Array(Unicode), _returns=(Integer32, Array(Integer32), Array(Unicode)),
         _out_variable_names=("ReadValuesToStringResult", "errors", "signalValues"))
    def ReadValuesToString(ctx, SessionId, signalNames):
        names = signalNames or []
        with lock:
            errors = [0 if n in variables else 5 for n in names]
            values = [variables.get(n, "") for n in names]
        return 0, errors, values

    @rpc(Unicode, Unicode, Unicode, _returns=Integer32, _out_variable_name="WriteValueFromStringResult")
    def WriteValueFromString(ctx, SessionId, signalName, signalValue):
        with lock:
            variables[signalName] = signalValue or ""
            writes.append("%s=%s" % (signalName, signalValue or ""))
        return int(options["write_result"])


class ActionService(ServiceBase):
    @rpc(Unicode, Unicode, _returns=(Integer32, Integer32, Unicode),
         _out_variable_names=("RequestActionFromStringResult", "ActionId", "ActionString"))
    def RequestActionFromString(ctx, SessionId, TagContent):
        with lock:
            writes.append("TagContent=%s" % TagContent)
        return int(options["action_result"]), int(options["action_id"]), options["action_string"]


# The spellings of an empty value in a read reply (option empty_form); spyne's own
# is <string></string> or <string/>.
EMPTY_FORMS = {"selfclosing": b"<string />", "tight": b"<string/>", "nil": b'<string xsi:nil="true" />'}

applications = {}


def application(path):
    ns = options["namespace"]
    key = (path, ns)
    if key not in applications:
        if path == "/wfmobile/MainService.asmx":
            app = Application([MainService], tns=ns, name="MainService", in_protocol=Soap11(validator="lxml"),
                              out_protocol=Soap11())
        else:
            app = Application([ActionService], tns=ns + "/", name="RequestAction",
                              in_protocol=Soap11(validator="lxml"), out_protocol=Soap11())
        applications[key] = WsgiApplication(app)
    return applications[key]


def soap(method, path, query, headers, body):
    wsgi = application(path)
    env = {"REQUEST_METHOD": method, "PATH_INFO": path, "QUERY_STRING": query, "SERVER_NAME": "127.0.0.1",
           "SERVER_PORT": "80", "wsgi.url_scheme": "http", "wsgi.input": BytesIO(body),
           "CONTENT_LENGTH": str(len(body)), "CONTENT_TYPE": headers.get("content-type", ""),
           "HTTP_SOAPACTION": headers.get("soapaction", "")}
    status = []
    data = b"".join(wsgi(env, lambda s, h: status.append(s)))
    code = int(status[0].split()[0]) if status else 500
    if query != "WSDL":
        if options["xml_form"] != "prefixed":
            data = re.sub(rb"<(/?)tns:", rb"<\1", data)
        if options["xml_form"] == "spaced":
            data = re.sub(rb"<(/?[\w:]+)>", rb"<\1 >", data)
        if options["xml_form"] == "lines":
            data = re.sub(rb">(<[^/])", b">\r\n  \\1", data)
        if options["drop_string"] == "1":
            data = re.sub(rb"<string>[^<]*</string></signalValues>", b"</signalValues>", data)
        if options["extra_string"] == "1":
            data = data.replace(b"</signalValues>", b"<string>extra</string></signalValues>")
        if options["int_form"] == "empty":
            # The read's result without its number.
            data = re.sub(rb"<ReadValuesToStringResult>-?\d+<", b"<ReadValuesToStringResult><", data)
        if options["int_form"] == "hex":
            # Every result, error code and action id in hexadecimal: 8 as 0x8.
            data = re.sub(rb"<(\w+Result|int|ActionId)>(\d+)<",
                          lambda m: b"<%s>0x%X<" % (m.group(1), int(m.group(2))), data)
        if options["int_form"] == "zeros":
            # Leading zeros, as xsd:int allows: 8 as 0...08 (30 zeros).
            data = re.sub(rb"<(\w+Result|int|ActionId)>(-?)(\d+)<", rb"<\1>\g<2>" + b"0" * 30 + rb"\3<", data)
        if options["comment_values"] == "1":
            # A value list of 99s inside a comment ahead of the reply's own: no values.
            data = re.sub(rb"<((?:tns:)?)signalValues>",
                          lambda m: b"<!-- <%ssignalValues><string>99</string><string>99</string></%ssignalValues> -->"
                          % (m.group(1), m.group(1)) + m.group(0), data, count=1)
        form = EMPTY_FORMS.get(options["empty_form"])
        if form is not None:
            data = re.sub(rb"<signalValues>.*?</signalValues>",
                          lambda m: re.sub(rb"<string\s*/>|<string></string>", form, m.group(0)), data, flags=re.S)
    return code, data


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
            return bodies[i] if -len(bodies) <= i < len(bodies) else b""
        if cmd == b"option":
            k, _, v = q.partition("=")
            options[k] = v
        elif cmd == b"get":
            return variables.get(q, "").encode()
        elif cmd == b"set":
            k, _, v = q.partition("=")
            variables[k] = v
        elif cmd == b"clear":
            requests.clear()
            bodies.clear()
            writes.clear()
    return b"OK"


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        req = read_request(self.rfile)
        if req is None:
            return
        method, target, headers, body = req
        if target.startswith(b"/_sim/"):
            self.send(200, control(target), b"text/plain", segmented=False)
            return
        path, _, query = target.decode("latin-1").partition("?")
        with lock:
            requests.append("%s %s %s" % (method.decode(), target.decode("latin-1"), headers.get("soapaction", "")))
            if method == b"POST":
                bodies.append(body)
        if path in ("/wfmobile/MainService.asmx", "/SampleRequestAction/RequestAction.asmx"):
            with lock:
                code, data = soap(method.decode(), path, query, headers, body)
            self.send(code, data, b"text/xml; charset=utf-8")
        else:
            name = unquote(path).lstrip("/") or "index.htm"
            full = os.path.realpath(os.path.join(pages[0], name))
            if full.startswith(os.path.realpath(pages[0]) + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    self.send(200, f.read(), b"text/html", segmented=False)
            else:
                self.send(404, b"", b"text/plain", segmented=False)

    def send(self, code, data, ctype, segmented=True):
        other = b""
        if segmented:
            data += b" " * int(options["pad"])
            if options["length_line"]:
                other = b"Content-Length: %s\r\n" % options["length_line"].encode()
            if options["head_nul"] == "1":
                other += b"X-Info: a\0b\r\n"
        head = b"HTTP/1.0 %d X\r\nContent-Type: %s\r\n%sContent-Length: %d\r\n\r\n" % (code, ctype, other, len(data))
        framing = options["framing"] if segmented else ""
        if framing == "close":
            head = b"HTTP/1.0 %d X\r\nContent-Type: %s\r\n\r\n" % (code, ctype)
        elif framing == "chunked":
            # As a proxy in between may answer even an HTTP/1.0 request.
            head = b"HTTP/1.1 %d X\r\nContent-Type: %s\r\nTransfer-Encoding: chunked\r\n\r\n" % (code, ctype)
            step = int(options["chunk_size"])
            trailer = b"Content-Length: 0\r\nContent-Encoding: deflate\r\n" if options["interim"] == "1" else b""
            data = b"".join(b"%x\r\n" % len(data[i:i + step]) + data[i:i + step] + b"\r\n"
                            for i in range(0, len(data), step)) + b"0\r\n" + trailer + b"\r\n"
        if segmented and options["interim"] == "1":
            head = INTERIM + head
        if segmented and options["head_lf"] == "1":
            head = head.replace(b"\r\n", b"\n")
        text = head + data
        if segmented and options["close_early"] == "1":
            text = text[:len(text) - 10]
        step = int(options["segment"]) if segmented else 0
        if step <= 0:
            self.wfile.write(text)
            return
        for i in range(0, len(text), step):
            self.wfile.write(text[i:i + step])
            self.wfile.flush()
            time.sleep(0.002)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = sys.argv[1:]
    portfile = args.pop(0)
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
    # Both services and the description are built before the port is told, so that
    # the first request is answered as fast as any other.
    for path in ("/wfmobile/MainService.asmx", "/SampleRequestAction/RequestAction.asmx"):
        soap("GET", path, "WSDL", {}, b"")
    server = Server(("127.0.0.1", 0), Handler)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
