#!/usr/bin/env python3
"""Turns a PNG picture into a 24-bit Windows bitmap (.bmp) for a resource
script: Win32's LoadImage reads bitmaps, not PNG.

    png-to-bmp.py IN.png OUT.bmp

Takes non-interlaced PNGs of 8 bits or less per sample: palette, grey and
true colour, with or without alpha (alpha is laid over the silver the
splash window is drawn on).
"""

import struct
import sys
import zlib

SILVER = (192, 192, 192)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    pos, idat, palette, alpha = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            alpha = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if interlace or depth > 8:
        raise ValueError(f"{path}: interlaced or 16-bit PNGs are not taken")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = prev[i]
            c = prev[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line

    def samples(line):
        if depth == 8:
            return list(line)
        per, mask = 8 // depth, (1 << depth) - 1
        return [(line[i // per] >> (8 - depth * (i % per + 1))) & mask
                for i in range(width * channels)]

    def over(rgb, a):
        return tuple((v * a + s * (255 - a)) // 255 for v, s in zip(rgb, SILVER))

    pixels = []
    for line in rows:
        s = samples(line)
        row = []
        for x in range(width):
            if colour == 3:
                i = s[x]
                a = alpha[i] if alpha and i < len(alpha) else 255
                row.append(over(palette[i], a))
            elif colour == 0:
                g = s[x] * 255 // ((1 << depth) - 1)
                row.append((g, g, g))
            elif colour == 4:
                row.append(over((s[2 * x],) * 3, s[2 * x + 1]))
            elif colour == 2:
                row.append(tuple(s[3 * x:3 * x + 3]))
            else:
                row.append(over(tuple(s[4 * x:4 * x + 3]), s[4 * x + 3]))
        pixels.append(row)
    return width, height, pixels


def write_bmp(path, width, height, pixels):
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(pixels):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        body += line + bytes(stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 3780, 3780, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + body)


def main(argv):
    if len(argv) != 3:
        print("usage: png-to-bmp.py IN.png OUT.bmp", file=sys.stderr)
        return 2
    try:
        write_bmp(argv[2], *read_png(argv[1]))
    except (ValueError, OSError, zlib.error, struct.error) as e:
        print(f"png-to-bmp.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
