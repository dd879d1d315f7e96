#!/usr/bin/python3
"""Packs rendered PNG icons into the formats the package and the program take.

  pack_icons.py ico OUT.ico IN.png...   an ICO whose entries are the PNGs as they are
  pack_icons.py rgba OUT.rgba IN.png    the raw pixels: 4 bytes (R, G, B, A) a pixel,
                                        rows top to bottom, nothing else
Reads only 8-bit RGBA, non-interlaced PNG, which is what rsvg-convert writes.
"""

import os
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError(f"{path}: want 8-bit RGBA without interlace")
    return width, height, unfilter(zlib.decompress(idat), width, height)


def unfilter(raw, width, height, bpp=4):
    stride = width * bpp
    out = bytearray()
    prev = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                raise ValueError(f"bad PNG filter {kind}")
        out += line
        prev = line
    return bytes(out)


def write_ico(out, pngs):
    entries = []
    for path in pngs:
        width, height, _ = read_png(path)
        with open(path, "rb") as f:
            entries.append((width, height, f.read()))
    offset = 6 + 16 * len(entries)
    blob = struct.pack("<HHH", 0, 1, len(entries))
    for width, height, data in entries:
        # 0 stands for 256 in the one-byte size fields.
        blob += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    blob += b"".join(data for _, _, data in entries)
    write(out, blob)


def write(path, blob):
    with open(path + ".tmp", "wb") as f:
        f.write(blob)
    os.replace(path + ".tmp", path)


def main(argv):
    if len(argv) >= 4 and argv[1] == "ico":
        write_ico(argv[2], argv[3:])
    elif len(argv) == 4 and argv[1] == "rgba":
        _, _, pixels = read_png(argv[3])
        write(argv[2], pixels)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
