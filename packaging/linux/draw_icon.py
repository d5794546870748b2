#!/usr/bin/env python3
"""Draws the launcher's icon (a play mark on a dark rounded tile) as PNG files.

    packaging/linux/draw_icon.py OUT_DIR [SIZE ...]

Pure standard library: the picture is computed per pixel with 4x4 supersampling and written
with zlib. The icons in packaging/linux/icons/ come from this script.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

TILE = (27, 38, 54)        # the window's background
TILE_EDGE = (39, 48, 64)   # border
ACCENT = (255, 122, 26)    # the interface's accent
ACCENT_DARK = (232, 106, 15)


def inside_rounded_square(x, y, lo, hi, r):
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, pts):
    (x1, y1), (x2, y2), (x3, y3) = pts
    d1 = (x - x2) * (y1 - y2) - (x1 - x2) * (y - y2)
    d2 = (x - x3) * (y2 - y3) - (x2 - x3) * (y - y3)
    d3 = (x - x1) * (y3 - y1) - (x3 - x1) * (y - y1)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def colour_at(u, v):
    """Colour (r, g, b, a) at unit coordinates u, v in [0, 1]."""
    if not inside_rounded_square(u, v, 0.03, 0.97, 0.2):
        return None
    if not inside_rounded_square(u, v, 0.06, 0.94, 0.17):
        return TILE_EDGE
    # A ring around the play mark.
    d = math.hypot(u - 0.5, v - 0.5)
    if 0.30 <= d <= 0.345:
        return ACCENT_DARK
    if inside_triangle(u, v, ((0.41, 0.33), (0.41, 0.67), (0.69, 0.5))):
        t = (v - 0.33) / 0.34
        return tuple(int(a + (b - a) * t) for a, b in zip(ACCENT, ACCENT_DARK))
    return TILE


def draw(size):
    samples = 4
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type: none
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((x + (sx + 0.5) / samples) / size,
                                  (y + (sy + 0.5) / samples) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = samples * samples
            alpha = acc[3] // n
            if alpha:
                covered = acc[3] // 255
                row += bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, alpha])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    sizes = [int(s) for s in sys.argv[2:]] or [48, 128, 256]
    for size in sizes:
        target = out / f"{size}x{size}" / "velmorlauncher.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(draw(size))


if __name__ == "__main__":
    main()
