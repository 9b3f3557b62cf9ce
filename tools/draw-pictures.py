#!/usr/bin/env python3
"""Draws Kestrane's pictures as 16-colour PNG files.

Writes into the folder given as the first argument (default: resources/ next
to this script's folder):
  kestrane-32.png, -48, -64, -128, -256  the program icon: a sheet of paper, a
      red arrow to two pairs of sheets and a blue arrow back; fuchsia is the
      transparent colour
  splash.png  153 x 139: a sculpted classical head in browns and yellows,
      ordered-dithered, with thin yellow curves on a silver ground

Only the Python standard library is used (zlib + struct PNG writer), so the
output is the same on every machine.
"""
import math
import os
import struct
import sys
import zlib

# The classic 16-colour palette, by index.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def WritePng(path, pixels, transparent=None):
    """Writes rows of palette indexes as a 4-bit indexed PNG."""
    height = len(pixels)
    width = len(pixels[0])

    def Chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for x in range(0, width, 2):
            high = row[x]
            low = row[x + 1] if x + 1 < width else 0
            raw.append((high << 4) | low)
    out = b"\x89PNG\r\n\x1a\n"
    out += Chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0))
    out += Chunk(b"PLTE", bytes(c for rgb in PALETTE for c in rgb))
    if transparent is not None:
        out += Chunk(b"tRNS", bytes(0 if i == transparent else 255 for i in range(transparent + 1)))
    out += Chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += Chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


# ---------------------------------------------------------------- the icon
# The design lives on a 32 x 32 grid; each size samples it at pixel centres,
# so every rendering shows the same picture.

def Sheet(u, v, x0, y0, x1, y1, fold=3.0):
    """Colour of a sheet of paper with a folded top-right corner, or None."""
    if not (x0 <= u < x1 and y0 <= v < y1):
        return None
    dx = x1 - u
    dy = v - y0
    if dx + dy < fold:
        return None  # cut-off corner
    if dx + dy < fold + 1.0 or dx < 1.0 or dy < 1.0 or u - x0 < 1.0 or y1 - v < 1.0:
        return BLACK
    if dx < fold + 1 and dy < fold + 1 and dx + dy < fold * 2 and (dx < 1.0 + fold - dy):
        return SILVER  # the fold's back
    # A few printed lines.
    if u - x0 > 2.0 and x1 - u > 2.0 and dy > fold + 1 and int(v - y0) % 3 == 0:
        return GRAY
    return WHITE


def Arrow(u, v, x0, x1, y, rightwards, colour):
    """A horizontal arrow from x0 to x1 at height y with its head at the far end."""
    head = 4.0
    if rightwards:
        tip, base = x1, x1 - head
        inHead = base <= u < tip and abs(v - y) < (tip - u) * 0.9
        inShaft = x0 <= u < base and abs(v - y) < 1.1
    else:
        tip, base = x0, x0 + head
        inHead = tip <= u < base and abs(v - y) < (u - tip) * 0.9
        inShaft = base <= u < x1 and abs(v - y) < 1.1
    return colour if inHead or inShaft else None


def IconAt(u, v):
    layers = [
        lambda: Arrow(u, v, 11.5, 20.5, 10.5, True, RED),
        lambda: Arrow(u, v, 11.5, 20.5, 21.5, False, BLUE),
        # The pair at the top right, the front sheet over the back one.
        lambda: Sheet(u, v, 24, 2, 31, 12, 2.0),
        lambda: Sheet(u, v, 21, 4, 28, 14, 2.0),
        # The pair at the bottom right.
        lambda: Sheet(u, v, 24, 17, 31, 27, 2.0),
        lambda: Sheet(u, v, 21, 19, 28, 29, 2.0),
        # The source sheet at the left.
        lambda: Sheet(u, v, 1, 6, 12, 26, 4.0),
    ]
    for layer in layers:
        colour = layer()
        if colour is not None:
            return colour
    return FUCHSIA


def DrawIcon(size):
    scale = size / 32.0
    return [[IconAt((x + 0.5) / scale, (y + 0.5) / scale) for x in range(size)] for y in range(size)]


# ---------------------------------------------------------------- the splash picture

RAMP = [BLACK, MAROON, OLIVE, YELLOW]  # dark bronze to a yellow highlight


def Dither(level, x, y):
    """A ramp colour for a brightness from 0 to 1, ordered-dithered."""
    level = min(max(level, 0.0), 0.999) * (len(RAMP) - 1)
    low = int(level)
    frac = level - low
    threshold = (BAYER4[y % 4][x % 4] + 0.5) / 16.0
    return RAMP[low + 1] if frac > threshold and low + 1 < len(RAMP) else RAMP[low]


def InHead(x, y):
    """The head in profile facing left, as a signed inside test with its shading normal."""
    # Skull and face: an ellipse.
    cx, cy, rx, ry = 84.0, 58.0, 36.0, 44.0
    d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
    if d < 1.0:
        nx, ny = (x - cx) / rx, (y - cy) / ry
        return True, nx, ny
    # Nose: a wedge out of the face.
    if 48 <= y < 70 and x >= 49 - (y - 48) * 0.45 and x < 60:
        return True, -0.8, 0.1
    # Lips and chin.
    if 70 <= y < 92 and x >= 54 + 3 * math.sin((y - 70) / 3.0) and x < 80:
        return True, -0.6, 0.3
    # Neck, widening into the bust.
    if 88 <= y < 139:
        half = 15 + (y - 88) * 0.55
        if abs(x - 88) < half:
            return True, (x - 88) / (half + 1.0) * 0.9, 0.2
    return False, 0.0, 0.0


def SplashAt(x, y):
    inside, nx, ny = InHead(x, y)
    if inside:
        nz = math.sqrt(max(0.0, 1.0 - nx * nx - ny * ny))
        light = (-0.55, -0.6, 0.58)  # from the upper left, in front
        level = 0.15 + 0.85 * max(0.0, nx * light[0] + ny * light[1] + nz * light[2])
        # Curls of hair over the crown and the back of the head.
        if y < 52 and (x - 84) ** 2 / 38.0 ** 2 + (y - 58) ** 2 / 46.0 ** 2 > 0.35 and x > 62:
            curl = math.sin(x * 0.55) * math.sin(y * 0.55)
            level = level * 0.7 + 0.25 * curl
        # The eye, the ear and the line of the mouth.
        if (x - 66) ** 2 + ((y - 48) * 1.8) ** 2 < 10:
            level = 0.08
        if abs(math.hypot(x - 94, y - 58) - 7) < 1.0 and x > 90:
            level *= 0.45
        if 74 <= y < 76 and 54 < x < 64:
            level *= 0.5
        return Dither(level, x, y)
    # Thin yellow curves on silver: three waves and a spiral.
    for base, amp, period in ((18, 6, 17.0), (120, 5, 13.0), (132, 4, 21.0)):
        if abs(y - (base + amp * math.sin(x / period * 2 * math.pi))) < 0.6:
            return YELLOW
    r = math.hypot(x - 24, y - 72)
    angle = math.atan2(y - 72, x - 24)
    if r < 22 and abs(((r - 2.2 * angle) % 7.0) - 3.5) < 0.45:
        return YELLOW
    return SILVER


def DrawSplash():
    return [[SplashAt(x, y) for x in range(153)] for y in range(139)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    for size in (32, 48, 64, 128, 256):
        WritePng(os.path.join(out, "kestrane-%d.png" % size), DrawIcon(size), transparent=FUCHSIA)
    WritePng(os.path.join(out, "splash.png"), DrawSplash())


if __name__ == "__main__":
    main()
