#!/usr/bin/env python3
"""Writes toolbox_102.bmp, the control's 16 x 16, 16-colour toolbox picture.

The picture (a certificate sheet with text lines and a red seal with a ribbon) is drawn below,
one character per pixel; the file is an uncompressed 4-bit Windows bitmap with the standard
16-colour palette, bottom-up rows as the format asks.  Run it again after changing the drawing.
"""
import struct
import sys

# The standard 16-colour palette, in its usual index order (B, G, R, 0 in the file).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
# Characters of the drawing and their palette index (colours given as R, G, B above).
INK = {'.': 7, '#': 0, 'w': 15, '-': 4, 'g': 8, 'r': 9, 'm': 1, 'y': 11}

DRAWING = [
    "................",
    ".############...",
    ".#wwwwwwwwww#...",
    ".#w--------w#...",
    ".#wwwwwwwwww#...",
    ".#wgggggggww#...",
    ".#wwwwwwwwww#...",
    ".#wggggwwwww#...",
    ".#wwwwwwrrr.#...",
    ".#wgggwrryrr#...",
    ".#wwwwwryyyr#...",
    ".#######rryrr...",
    "........mrrrm...",
    "........mm.mm...",
    "........m...m...",
    "................",
]


def main(path):
    assert len(DRAWING) == 16 and all(len(row) == 16 for row in DRAWING)
    rows = b""
    for row in reversed(DRAWING):  # bottom-up
        indexes = [INK[c] for c in row]
        rows += bytes((indexes[i] << 4) | indexes[i + 1] for i in range(0, 16, 2))
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, 16, 16, 1, 4, 0, len(rows), 2835, 2835, 16, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    with open(path, "wb") as out:
        out.write(header + info + palette + rows)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "toolbox_102.bmp")
