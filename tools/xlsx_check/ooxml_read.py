"""Reading OOXML parts with bounded memory: streamed through expat in chunks,
with a size cap, and any DTD refused (no OOXML part has one; it is how entity
bombs get in)."""

import functools
import xml.etree.ElementTree as ET
from xml.parsers import expat

# Transitional and Strict dialects share every local name; only namespaces differ.
SML_NS = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://purl.oclc.org/ooxml/spreadsheetml/main",
}
REL_ATTR_NS = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
}
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
XM_NS = "http://schemas.microsoft.com/office/excel/2006/main"

MAX_PART_BYTES = 1 << 30  # a 50,000 x 30 sheet is ~100 MB of XML


@functools.lru_cache(maxsize=4096)
def _split(name):
    """Expat 'uri}local' -> ('uri', 'local')."""
    if "}" in name:
        uri, local = name.rsplit("}", 1)
        return uri, local
    return "", name


def _refuse_dtd(*_args):
    raise ValueError("a DTD is not allowed in an OOXML part")


def _new_parser():
    parser = expat.ParserCreate(namespace_separator="}")
    parser.buffer_text = True
    parser.StartDoctypeDeclHandler = _refuse_dtd
    parser.EntityDeclHandler = _refuse_dtd
    return parser


def _feed(zf, name, parser):
    total = 0
    with zf.open(name) as stream:
        while True:
            chunk = stream.read(1 << 20)
            if not chunk:
                break
            total += len(chunk)
            if total > MAX_PART_BYTES:
                raise ValueError(f"larger than {MAX_PART_BYTES} bytes once unpacked")
            parser.Parse(chunk, False)
    parser.Parse(b"", True)


def stream_part(zf, name, handler):
    """Feeds the part to handler.start(uri, local, attrs, depth),
    handler.end(uri, local, depth) and handler.text(data)."""
    parser = _new_parser()
    depth = [0]

    def start(name, attrs):
        uri, local = _split(name)
        handler.start(uri, local, attrs, depth[0])
        depth[0] += 1

    def end(name):
        depth[0] -= 1
        uri, local = _split(name)
        handler.end(uri, local, depth[0])

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = handler.text
    _feed(zf, name, parser)


def read_tree(zf, name):
    """A small part as an ElementTree element (tags as '{uri}local')."""
    builder = ET.TreeBuilder()
    parser = _new_parser()

    def tag(name):
        uri, local = _split(name)
        return "{%s}%s" % (uri, local) if uri else local

    parser.StartElementHandler = lambda n, a: builder.start(tag(n), {tag(k): v for k, v in a.items()})
    parser.EndElementHandler = lambda n: builder.end(tag(n))
    parser.CharacterDataHandler = builder.data
    _feed(zf, name, parser)
    return builder.close()


def ns_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def local_of(tag):
    return tag.rsplit("}", 1)[-1]


def rel_attrs(attrs):
    """Values of attributes in the relationships namespace (r:id, r:embed...)."""
    out = []
    for key, value in attrs.items():
        uri = _split(key.lstrip("{"))[0] if "}" in key else ""
        if uri in REL_ATTR_NS:
            out.append(value)
    return out


class RelIdCollector:
    def __init__(self):
        self.ids = []

    def start(self, _uri, _local, attrs, _depth):
        if attrs:
            self.ids.extend(rel_attrs(attrs))

    def end(self, *_args):
        pass

    def text(self, _data):
        pass


def check_order(rep, part, children, order, repeatable, what):
    rank = {name: i for i, name in enumerate(order)}
    last, last_name = -1, None
    for local in children:
        if local not in rank:
            rep.problem(part, f"unknown {what} element <{local}>")
            continue
        r = rank[local]
        if r < last:
            rep.problem(part, f"<{local}> comes after <{last_name}>; the schema wants it before")
        elif r == last and local not in repeatable:
            rep.problem(part, f"<{local}> appears more than once")
        else:
            last, last_name = r, local
