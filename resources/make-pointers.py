#!/usr/bin/env python3
"""Draws the program's pointers and icon and writes them next to this script.

    HAND-M.CUR       the hand pointer shown over the buttons (a Windows-style
                     .cur file: 32x32, 32-bit colour with alpha, hot spot at
                     the fingertip)
    drag.ico         the pointer shown while a row of the list is dragged
                     (a .ico file, 32x32, 32-bit colour with alpha)
    icon/vantorel-NN.png   the application icon in a few sizes

Only the standard library is used, so anyone can rebuild the files:

    python3 resources/make-pointers.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# 'X' outline (black), 'o' fill (white), anything else transparent.
HAND = [
    "     XX",
    "    XooX",
    "    XooX",
    "    XooX",
    "    XooX",
    "    XooXXX",
    "    XooXooXXX",
    "    XooXooXooXX",
    "    XooXooXooXoX",
    "XXX XooXooXooXooX",
    "XooXXooooooooXooX",
    "XoooXooooooooooooX",
    " XooXooooooooooooX",
    "  XoXooooooooooooX",
    "  XooooooooooooooX",
    "   XoooooooooooooX",
    "   XooooooooooooX",
    "    XoooooooooooX",
    "    XooooooooooX",
    "     XoooooooooX",
    "     XoooooooooX",
    "     XXXXXXXXXXX",
]
HAND_OFFSET = (2, 1)       # where the drawing starts in the 32x32 image
HAND_HOTSPOT = (7, 1)      # the fingertip

DRAG = [
    "        X",
    "       XoX",
    "      XoooX",
    "     XoooooX",
    "    XoooooooX",
    "   XXXXoooXXXX",
    "      XoooX",
    "      XoooX",
    "      XoooX",
    "      XoooX",
    "      XoooX",
    "      XoooX",
    "      XoooX",
    "   XXXXoooXXXX",
    "    XoooooooX",
    "     XoooooX",
    "      XoooX",
    "       XoX",
    "        X",
]
DRAG_OFFSET = (8, 6)

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def raster(art, offset, size=32):
    """Top-down rows of RGBA tuples."""
    img = [[CLEAR] * size for _ in range(size)]
    ox, oy = offset
    for y, line in enumerate(art):
        for x, ch in enumerate(line):
            if ch == "X":
                img[oy + y][ox + x] = BLACK
            elif ch == "o":
                img[oy + y][ox + x] = WHITE
    return img


def dib(img):
    """A 32-bit BITMAPINFOHEADER image with its AND mask, as stored in .ico/.cur."""
    size = len(img)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(img):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask = bytearray()
    row_bytes = ((size + 31) // 32) * 4
    for row in reversed(img):
        bits = bytearray(row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def icon_file(img, kind, hotspot=(0, 0)):
    """kind 1: icon (.ico), kind 2: cursor (.cur)."""
    data = dib(img)
    size = len(img)
    if kind == 2:
        field1, field2 = hotspot
    else:
        field1, field2 = 1, 32  # planes, bits per pixel
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, field1, field2, len(data), 6 + 16)
    return struct.pack("<HHH", 0, kind, 1) + entry + data


def png(width, height, pixels):
    """pixels: top-down rows of RGBA tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for px in row:
            raw += bytes(px)

    def chunk(tag, body):
        return (struct.pack(">I", len(body)) + tag + body +
                struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def app_icon(size):
    """A photo tile (sky, sun, hills) on a rounded square, with an arrow that
    stands for the conversion. Drawn at 4x and averaged down for smooth edges."""
    ss = 4
    n = size * ss

    def sample(x, y):
        u, v = (x + 0.5) / n, (y + 0.5) / n  # 0..1
        # rounded square
        r = 0.18
        dx = max(abs(u - 0.5) - (0.5 - r - 0.02), 0)
        dy = max(abs(v - 0.5) - (0.5 - r - 0.02), 0)
        if dx * dx + dy * dy > r * r:
            return CLEAR
        # photo area
        if 0.16 < u < 0.84 and 0.18 < v < 0.70:
            if (u - 0.66) ** 2 + (v - 0.32) ** 2 < 0.075 ** 2:
                return (255, 196, 40, 255)  # sun
            hill1 = 0.62 - 0.22 * math.exp(-((u - 0.35) / 0.14) ** 2)
            hill2 = 0.66 - 0.16 * math.exp(-((u - 0.68) / 0.12) ** 2)
            if v > hill1:
                return (46, 139, 87, 255)
            if v > hill2:
                return (60, 170, 100, 255)
            t = (v - 0.18) / 0.52
            return (int(120 + 80 * t), int(180 + 50 * t), 250, 255)  # sky
        if 0.13 < u < 0.87 and 0.15 < v < 0.73:
            return WHITE  # photo border
        # arrow below the photo, pointing right
        if 0.76 < v < 0.90:
            if 0.22 < u < 0.62 and 0.80 < v < 0.86:
                return WHITE
            if 0.60 <= u < 0.78 and abs(v - 0.83) < (0.78 - u) * 0.5:
                return WHITE
        t = v
        return (int(20 + 30 * t), int(90 + 40 * t), int(160 + 40 * t), 255)  # tile

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample(x * ss + sx, y * ss + sy)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3]
            if a == 0:
                row.append(CLEAR)
            else:
                row.append((acc[0] // a, acc[1] // a, acc[2] // a, a // (ss * ss)))
        rows.append(row)
    return rows


def write(name, data):
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print("wrote", os.path.relpath(path, HERE))


def main():
    hx, hy = HAND_HOTSPOT
    write("HAND-M.CUR", icon_file(raster(HAND, HAND_OFFSET), 2, (hx, hy)))
    write("drag.ico", icon_file(raster(DRAG, DRAG_OFFSET), 1))
    for size in (16, 32, 48, 64, 128, 256):
        write("icon/vantorel-%d.png" % size, png(size, size, app_icon(size)))


if __name__ == "__main__":
    main()
