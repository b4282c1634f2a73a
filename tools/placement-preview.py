#!/usr/bin/env python3
"""Writes the host stand-in's placement preview picture, the texture the UV nodes lay out in their
previews: 64 x 64 8-bit RGB, red rising to the right, green rising downwards, and a blue corner mark
(two bars in the upper left) so that mirroring, rotating and repeating change what a preview shows.

    tools/placement-preview.py glintwork/hostsim/res/application/modules/tqv/placementpreview.png
"""
import struct
import sys
import zlib

SIZE = 64


def pixel(x, y):
    red = round(255 * x / (SIZE - 1))
    green = round(255 * y / (SIZE - 1))
    mark = (8 <= x < 24 and 8 <= y < 40) or (8 <= x < 40 and 8 <= y < 16)
    return red, green, 255 if mark else 64


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = b"".join(b"\0" + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: placement-preview.py OUTPUT.png")
    main(sys.argv[1])
