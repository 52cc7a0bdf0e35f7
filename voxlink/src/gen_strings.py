"""Writes the C source that holds voxlink's texts and names as one zlib stream.

usage: gen_strings.py <vx_strings.h> <output.c>

Reads the entries of VX_TEXTS and then VX_IDS from vx_strings.h, the one list
the module keeps, and writes their UTF-8 bytes back to back as one zlib stream
with a table of their byte lengths. The module unpacks the stream once at load,
so its file carries none of the texts in clear. An entry longer than a length
word's 10 bits, or one that is not UTF-8, fails the build and is named."""
import re
import sys
import zlib

LENGTH_BITS = 10
MAX_LENGTH = (1 << LENGTH_BITS) - 1

# Comments, string literals, names and single characters, in that order of
# preference; a line feed ends a directive.
TOKEN = re.compile(r'/\*.*?\*/|//[^\n]*|"(?:[^"\\\n]|\\.)*"|\w+|\n|[^\s\w]', re.S)
SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11,
                  "\\": 92, '"': 34, "'": 39, "?": 63}


class EntryError(Exception):
    pass


def literal_bytes(token):
    """The bytes of one C string literal of a UTF-8 source file."""
    out = bytearray()
    body = token[1:-1]
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        e = body[i + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e in "01234567":
            digits = re.match(r"[0-7]{1,3}", body[i + 1:]).group()
            out.append(int(digits, 8) & 0xFF)
            i += 1 + len(digits)
        elif e == "x" and re.match(r"[0-9A-Fa-f]", body[i + 2:i + 3]):
            digits = re.match(r"[0-9A-Fa-f]+", body[i + 2:]).group()
            out.append(int(digits, 16) & 0xFF)
            i += 2 + len(digits)
        else:
            raise EntryError("unsupported escape \\%s" % e)
    return bytes(out)


def directives(source):
    """name -> (is function-like, body tokens) for every #define."""
    source = source.replace("\\\n", " ")
    tokens = [m for m in TOKEN.finditer(source) if not m.group().startswith(("/*", "//"))]
    macros = {}
    line_start = True
    for i, m in enumerate(tokens):
        if line_start and m.group() == "#" and i + 2 < len(tokens) and tokens[i + 1].group() == "define":
            name = tokens[i + 2]
            j = i + 3
            while j < len(tokens) and tokens[j].group() != "\n":
                j += 1
            body = [t.group() for t in tokens[i + 3:j]]
            function_like = i + 3 < j and tokens[i + 3].group() == "(" and tokens[i + 3].start() == name.end()
            macros[name.group()] = (function_like, body)
        line_start = m.group() == "\n"
    return macros


def value_bytes(tokens, macros):
    """Adjacent string literals, or object-like macros made of them, joined."""
    out = b""
    for t in tokens:
        if t.startswith('"'):
            out += literal_bytes(t)
        elif t in macros and not macros[t][0]:
            out += value_bytes(macros[t][1], macros)
        else:
            raise EntryError("value is not made of string literals (%r)" % t)
    return out


def entries(list_macro, macros):
    """[(name, value bytes)] of the X(NAME, value) items of a list macro."""
    function_like, body = macros.get(list_macro, (False, []))
    if not function_like:
        raise EntryError("no list macro %s(X)" % list_macro)
    params_end = body.index(")")
    x = body[1]
    items, i = [], params_end + 1
    while i < len(body):
        if body[i] != x or body[i + 1] != "(" or body[i + 3] != ",":
            raise EntryError("%s: unexpected %r" % (list_macro, body[i]))
        name, depth, j = body[i + 2], 1, i + 4
        while depth:
            depth += {"(": 1, ")": -1}.get(body[j], 0)
            j += 1
        try:
            items.append((name, value_bytes(body[i + 4:j - 1], macros)))
        except EntryError as e:
            raise EntryError("%s entry %s: %s" % (list_macro, name, e))
        i = j
    return items


def check(list_macro, name, value):
    try:
        value.decode("utf-8")
    except UnicodeDecodeError as e:
        raise EntryError("%s entry %s is not valid UTF-8 (%s)" % (list_macro, name, e.reason))
    if len(value) > MAX_LENGTH:
        raise EntryError("%s entry %s is %d bytes long; at most %d fit its length word"
                         % (list_macro, name, len(value), MAX_LENGTH))


def c_rows(values, per_row, form):
    return ",\n".join("    " + ", ".join(form % v for v in values[i:i + per_row])
                      for i in range(0, len(values), per_row))


def read_entries(header):
    with open(header, encoding="utf-8", errors="surrogateescape") as f:
        macros = directives(f.read())
    texts = entries("VX_TEXTS", macros)
    ids = entries("VX_IDS", macros)
    for list_macro, items in (("VX_TEXTS", texts), ("VX_IDS", ids)):
        for name, value in items:
            check(list_macro, name, value)
    return texts, ids


def main(header, output):
    try:
        texts, ids = read_entries(header)
    except EntryError as e:
        raise SystemExit("%s: %s" % (header, e))
    values = [v for _, v in texts + ids]
    plain = b"".join(values)
    stream = zlib.compress(plain, 9)
    source = """\
/* Generated by gen_strings.py from vx_strings.h when the module is built; do
 * not edit. %d texts, then %d identifiers: %d bytes of UTF-8 in a zlib stream
 * of %d bytes. */
#include "vx_strings.h"

_Static_assert(VX_TEXT_COUNT == %d && VX_ID_COUNT == %d, "generated from another vx_strings.h");

const unsigned char vx_string_stream[%d] = {
%s
};
const size_t vx_string_stream_size = sizeof vx_string_stream;

const uint32_t vx_string_lengths[VX_STRING_COUNT] = {
%s
};
""" % (len(texts), len(ids), len(plain), len(stream), len(texts), len(ids), len(stream),
       c_rows(list(stream), 12, "0x%02x"), c_rows([len(v) for v in values], 10, "%du"))
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write(source)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.splitlines()[2])
    main(sys.argv[1], sys.argv[2])
