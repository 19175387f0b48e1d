"""The OPC XML-DA 1.0 endpoint of the controller simulator (SOAP 1.1 over HTTP).

Every request envelope is parsed with the namespace-aware xml.etree: it must be a
SOAP 1.1 Envelope whose Body holds one Read or Write element of the OPC XML-DA 1.0
namespace. Envelopes that do not parse, or parse to anything else, are answered
with a SOAP fault and listed by /_sim/opc_refused.

Replies come in two forms (option opc_style): "ns1" with prefixed elements
(<ns1:ReadResponse>, <ns1:Items xsi:type="ns1:ItemValue" ...>, <ns1:Value ...>) and
"plain" with the OPC namespace as default namespace. Options:
  opc_types=NAME:TYPE,...  the xsd type of a variable (default string)
  opc_drop=N               leave the last N items out of Read replies
  opc_errors=1             add an Errors element to the replies; "prefix": to Write
                           replies, one under a prefix of its own; "result": to Write
                           replies, an item whose ResultID is an error, no Errors; "clamp": an item
                           written clamped (S_CLAMP); "qname", "qclamp": the same results
                           as QNames under a prefix, blanks around '='
  opc_fault=1              answer every Read and Write with a SOAP fault
  opc_fault_status=N       the status of fault replies (default 500)
  opc_write_status=N       the status of Write replies (default 200)
  opc_get_status=N         the status of the connection test's GET (default 200)
  opc_get_pad=N            a header line of N bytes more in the GET's reply head
  opc_cdata=1              string values written as CDATA sections
  opc_quality=NAME:Q,...   the QualityField of a variable's item (default good)
  opc_novalue=NAME,...     items answered without their Value element
  opc_nil=NAME,...         items whose Value is xsi:nil="true"
  opc_form=F,...           Read and Write replies in forms XML allows beside the usual
                           one: "spaced" end tags with a blank before their '>',
                           "comment" a comment and a processing instruction after the
                           envelope, "blank" blank text after it, "nul" a NUL byte after
                           it, "lines" line ends inside the tags and attributes in single
                           quotes, "prefix" other prefixes (opc:, xs:, i:) for the ns1 form
"""
import re
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"
OPC = "http://opcfoundation.org/webservices/XMLDA/1.0/"

DEFAULTS = {
    "opc_path": "opc/xmlda", "opc_style": "ns1", "opc_types": "", "opc_drop": "0", "opc_errors": "0",
    "opc_fault": "0", "opc_fault_status": "500", "opc_write_status": "200", "opc_get_status": "200",
    "opc_get_pad": "0", "opc_cdata": "0", "opc_quality": "", "opc_novalue": "", "opc_nil": "", "opc_form": "",
}

refused = []   # why envelopes were refused
parsed = []    # b"Read N" / b"Write NAME" per accepted envelope


def is_endpoint(path, options):
    return path.lstrip(b"/").split(b"?")[0].endswith(options["opc_path"].encode())


def types_of(options):
    out = {}
    for pair in options["opc_types"].split(","):
        name, _, kind = pair.partition(":")
        if name:
            out[name] = kind
    return out


def envelope(body_xml, style):
    if style == "ns1":
        return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" '
                'xmlns:xsi="%s" xmlns:xsd="%s" xmlns:ns1="%s"><SOAP-ENV:Body>%s</SOAP-ENV:Body>'
                '</SOAP-ENV:Envelope>' % (SOAP, XSI, XSD, OPC, body_xml)).encode("utf-8")
    return ('<?xml version="1.0" encoding="utf-8"?><soapenv:Envelope xmlns:soapenv="%s" xmlns:xsi="%s" '
            'xmlns:xsd="%s"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>'
            % (SOAP, XSI, XSD, body_xml)).encode("utf-8")


def in_form(data, options):
    """A reply rewritten in the forms of option opc_form."""
    forms = [f for f in options["opc_form"].split(",") if f]
    text = data.decode("utf-8")
    if "prefix" in forms:
        for old, new in (("ns1", "opc"), ("xsd", "xs"), ("xsi", "i")):
            text = re.sub(r"\b%s:" % old, new + ":", text)
            text = text.replace("xmlns:%s=" % old, "xmlns:%s=" % new)
    if "lines" in forms:
        text = re.sub(r"<([\w:.-]+) ", "<\\1\r\n  ", text)
        text = re.sub(r'=\"([^"]*)\"', "='\\1'", text)
    if "spaced" in forms:
        text = re.sub(r"</([\w:.-]+)>", "</\\1 >", text)
    if "blank" in forms:
        text += "\r\n \t\r\n"
    if "comment" in forms:
        text += "<!-- served by the simulator --><?trace done?>\r\n"
    if "nul" in forms:
        text += "\0"
    return text.encode("utf-8")


def fault(code, text):
    return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"><SOAP-ENV:Body>'
            '<SOAP-ENV:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring></SOAP-ENV:Fault>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (SOAP, escape(code), escape(text))).encode("utf-8")


def errors_element(style, mode="1"):
    if mode == "prefix":
        # The OPC namespace under a prefix of the server's own choosing.
        return '<opc:Errors xmlns:opc="%s" ID="E_BADTYPE"><opc:Text>type mismatch</opc:Text></opc:Errors>' % OPC
    if style == "ns1":
        return '<ns1:Errors ID="E_BADTYPE"><ns1:Text>type mismatch</ns1:Text></ns1:Errors>'
    return '<Errors ID="E_BADTYPE"><Text>type mismatch</Text></Errors>'


def value_text(value, kind):
    text = value.decode("utf-8", "replace")
    return escape(text)


def read_reply(names, variables, options):
    style = options["opc_style"]
    kinds = types_of(options)
    drop = int(options["opc_drop"])
    if drop:
        names = names[:max(0, len(names) - drop)]
    qualities = types_of({"opc_types": options["opc_quality"]})
    novalue = [n for n in options["opc_novalue"].split(",") if n]
    nil = [n for n in options["opc_nil"].split(",") if n]
    items = []
    for name in names:
        key = name.encode("utf-8")
        attr = '"' + escape(name, {'"': "&quot;"}) + '"'
        if key not in variables:
            if style == "ns1":
                items.append('<ns1:Items xsi:type="ns1:ItemValue" ItemPath="" ItemName=%s '
                             'ResultID="E_UNKNOWNITEMNAME"></ns1:Items>' % attr)
            else:
                items.append('<Items ItemPath="" ItemName=%s ResultID="E_UNKNOWNITEMNAME" />' % attr)
            continue
        kind = kinds.get(name, "string")
        text = value_text(variables[key], kind)
        if options["opc_cdata"] == "1" and kind == "string":
            text = "<![CDATA[" + variables[key].decode("utf-8", "replace") + "]]>"
        quality = qualities.get(name, "good")
        p = "ns1:" if style == "ns1" else ""
        if name in novalue:
            value = ""
        elif name in nil:
            value = '<%sValue xsi:type="xsd:%s" xsi:nil="true" />' % (p, kind)
        else:
            value = '<%sValue xsi:type="xsd:%s">%s</%sValue>' % (p, kind, text, p)
        if style == "ns1":
            items.append('<ns1:Items xsi:type="ns1:ItemValue" ItemPath="" ItemName=%s>%s'
                         '<ns1:Quality QualityField="%s" /></ns1:Items>' % (attr, value, quality))
        else:
            items.append('<Items ItemPath="" ItemName=%s>%s<Quality QualityField="%s" /></Items>'
                         % (attr, value, quality))
    errors = errors_element(style) if options["opc_errors"] == "1" else ""
    if style == "ns1":
        body = ('<ns1:ReadResponse><ns1:ReadResult RcvTime="2024-01-01T00:00:00" ServerState="running" />'
                '<ns1:RItemList>%s</ns1:RItemList>%s</ns1:ReadResponse>' % ("".join(items), errors))
    else:
        body = ('<ReadResponse xmlns="%s"><ReadResult ServerState="running" /><RItemList>%s</RItemList>%s'
                '</ReadResponse>' % (OPC, "".join(items), errors))
    return envelope(body, style)


def write_reply(options):
    style = options["opc_style"]
    mode = options["opc_errors"]
    errors = errors_element(style, mode) if mode in ("1", "prefix") else ""
    if mode in ("result", "clamp"):
        # The item's result alone tells the refusal, or that another value was stored.
        errors = '<RItemList><Items ItemName="W" ResultID="%s" /></RItemList>' % (
            "E_BADTYPE" if mode == "result" else "S_CLAMP")
    if mode in ("qname", "qclamp"):
        # ResultID is a QName: under the OPC namespace's prefix, with blanks around '='.
        errors = ('<ns1:RItemList xmlns:ns1="%s"><ns1:Items ItemName="W" ResultID = \'ns1:%s\' />'
                  '</ns1:RItemList>' % (OPC, "E_BADTYPE" if mode == "qname" else "S_CLAMP"))
    if style == "ns1":
        body = '<ns1:WriteResponse><ns1:WriteResult ServerState="running" />%s</ns1:WriteResponse>' % errors
    else:
        body = '<WriteResponse xmlns="%s"><WriteResult ServerState="running" />%s</WriteResponse>' % (OPC, errors)
    return envelope(body, style)


def get_pad(options):
    """The header line that opc_get_pad asks for in a GET's reply head."""
    pad = int(options["opc_get_pad"])
    return b"X-Pad: " + b"p" * pad + b"\r\n" if pad > 0 else b""


def handle(method, body, variables, write_value, options):
    """(status, body, content type) of one request to the endpoint."""
    if method != b"POST":
        return int(options["opc_get_status"]), b"<html>OPC XML-DA</html>", b"text/html"
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        refused.append(b"not XML: " + str(e).encode())
        return 500, fault("SOAP-ENV:Client", "envelope does not parse"), b"text/xml"
    soap_body = root.find("{%s}Body" % SOAP) if root.tag == "{%s}Envelope" % SOAP else None
    operation = list(soap_body) if soap_body is not None else []
    if len(operation) != 1 or operation[0].tag not in ("{%s}Read" % OPC, "{%s}Write" % OPC):
        refused.append(b"no OPC operation: " + root.tag.encode())
        return 500, fault("SOAP-ENV:Client", "no Read or Write"), b"text/xml"
    op = operation[0]
    item_list = op.find("{%s}ItemList" % OPC)
    items = list(item_list) if item_list is not None else []
    if any(i.tag != "{%s}Items" % OPC or "ItemName" not in i.attrib for i in items):
        refused.append(b"an item without ItemName")
        return 500, fault("SOAP-ENV:Client", "bad item"), b"text/xml"
    if options["opc_fault"] == "1":
        return int(options["opc_fault_status"]), fault("SOAP-ENV:Server", "device not ready"), b"text/xml"
    if op.tag == "{%s}Read" % OPC:
        names = [i.attrib["ItemName"] for i in items]
        parsed.append(b"Read %d" % len(names))
        return 200, in_form(read_reply(names, variables, options), options), b"text/xml; charset=utf-8"
    for i in items:
        value = i.find("{%s}Value" % OPC)
        kind = value.attrib.get("{%s}type" % XSI, "") if value is not None else ""
        text = (value.text or "") if value is not None else ""
        name = i.attrib["ItemName"]
        parsed.append(b"Write " + name.encode("utf-8") + b" " + kind.encode())
        write_value(name.encode("utf-8"), text.encode("utf-8"))
    return int(options["opc_write_status"]), in_form(write_reply(options), options), b"text/xml; charset=utf-8"


def big_reply():
    """A Read reply of about 3 MB."""
    filler = "x" * 1000
    items = "".join('<ns1:Items xsi:type="ns1:ItemValue" ItemName="F%d"><ns1:Value xsi:type="xsd:string">%s'
                    '</ns1:Value></ns1:Items>' % (i, filler) for i in range(3000))
    return envelope("<ns1:ReadResponse><ns1:RItemList>%s</ns1:RItemList></ns1:ReadResponse>" % items, "ns1")
