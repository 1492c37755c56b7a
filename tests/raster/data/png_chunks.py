"""Reads the chunks of a PNG file straight from its bytes, checking every CRC.

Usage: png_chunks.py PATH [--add-before-idat TYPE=HEXDATA ...] [--add-after-idat TYPE=HEXDATA ...]

Without --add options: prints the header (IHDR fields) on the first line, then the
ancillary chunks one per line, sorted, as TYPE and a digest of their content (for
zTXt, iTXt and iCCP the decompressed content). With them: writes the file again with the
chunks added just before the first IDAT and just before IEND.
"""
import hashlib
import struct
import sys
import zlib


def chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at = 8
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + n]
        (crc,) = struct.unpack(">I", data[at + 8 + n : at + 12 + n])
        assert zlib.crc32(kind + body) == crc, "bad CRC in " + kind.decode()
        yield kind.decode("latin-1"), body
        at += 12 + n


def content(kind, body):
    if kind == "zTXt":
        key, rest = body.split(b"\0", 1)
        return key + b"\0" + zlib.decompress(rest[1:])
    if kind == "iCCP":
        key, rest = body.split(b"\0", 1)
        return key + b"\0" + zlib.decompress(rest[1:])
    if kind == "iTXt":
        key, rest = body.split(b"\0", 1)
        flag, method = rest[0], rest[1]
        lang, rest = rest[2:].split(b"\0", 1)
        tkey, text = rest.split(b"\0", 1)
        return key + b"\0" + lang + b"\0" + tkey + b"\0" + (zlib.decompress(text) if flag else text)
    return body


def chunk(kind, body):
    k = kind.encode("latin-1")
    return struct.pack(">I", len(body)) + k + body + struct.pack(">I", zlib.crc32(k + body))


data = open(sys.argv[1], "rb").read()
before, after = [], []
args = sys.argv[2:]
while args:
    opt, spec = args[0], args[1]
    args = args[2:]
    kind, hexdata = spec.split("=", 1)
    (before if opt == "--add-before-idat" else after).append(chunk(kind, bytes.fromhex(hexdata)))
if before or after:
    out = bytearray(data[:8])
    seen_idat = False
    for kind, body in chunks(data):
        if kind == "IDAT" and not seen_idat:
            out += b"".join(before)
            seen_idat = True
        if kind == "IEND":
            out += b"".join(after)
        out += chunk(kind, body)
    open(sys.argv[1], "wb").write(bytes(out))
    sys.exit(0)
lines = []
for kind, body in chunks(data):
    if kind == "IHDR":
        w, h, depth, colour, comp, filt, interlace = struct.unpack(">IIBBBBB", body)
        print("IHDR %d %d depth=%d colour=%d interlace=%d" % (w, h, depth, colour, interlace))
    elif kind[0].islower():
        lines.append(kind + " " + hashlib.sha1(content(kind, body)).hexdigest()[:12])
print("\n".join(sorted(lines)))
