#!/usr/bin/env python3
"""Draws the bundled sample pictures and writes them as TGA files.

    python3 resources/make-samples.py [OUTPUT_FOLDER]   (default: resources/Samples)

Standard library only, deterministic. Four kinds of TGA, one each:
  lake-at-dusk.tga   RLE true colour, 24-bit, bottom-left origin, with an image ID
  glass-marble.tga   true colour 32-bit with a real alpha channel (soft edges and
                     a translucent shadow), top-left origin, TGA 2.0 extension area
                     saying "useful alpha"
  moon.tga           grayscale 8-bit, bottom-left origin
  balloons.tga       colour-mapped: 8-bit indices into 256 24-bit entries, RLE
"""
import math
import os
import random
import struct
import sys


# ---------------------------------------------------------------- TGA writing

def tga_header(image_type, width, height, bpp, descriptor, image_id=b"", cmap=None):
    cmap_len = len(cmap) if cmap else 0
    head = struct.pack("<BBBHHBHHHHBB", len(image_id), 1 if cmap else 0, image_type,
                       0, cmap_len, 24 if cmap else 0, 0, 0, width, height, bpp, descriptor)
    out = bytearray(head + image_id)
    if cmap:
        for r, g, b in cmap:
            out += bytes((b, g, r))
    return out


def rle_encode(pixels):
    """pixels: list of bytes objects (one per pixel), in stored order. Packets
    run across row ends, as the format allows."""
    out = bytearray()
    i, n = 0, len(pixels)
    while i < n:
        run = 1
        while i + run < n and run < 128 and pixels[i + run] == pixels[i]:
            run += 1
        if run >= 2:
            out.append(0x80 | (run - 1))
            out += pixels[i]
            i += run
            continue
        raw = 1
        while i + raw < n and raw < 128 and not (i + raw + 1 < n and pixels[i + raw] == pixels[i + raw + 1]):
            raw += 1
        out.append(raw - 1)
        for k in range(raw):
            out += pixels[i + k]
        i += raw
    return out


def tga_footer(ext_offset):
    return struct.pack("<II", ext_offset, 0) + b"TRUEVISION-XFILE.\0"


def extension_area(author, comment, software, alpha_type):
    area = bytearray(495)
    struct.pack_into("<H", area, 0, 495)
    area[2:2 + len(author)] = author
    area[43:43 + len(comment)] = comment
    area[426:426 + len(software)] = software
    area[494] = alpha_type
    return area


# ------------------------------------------------------------------- drawing

def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v + 0.5)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smooth(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def lake_at_dusk(w, h, rnd):
    """Rows of RGB tuples, top row first."""
    horizon = int(h * 0.62)
    sun = (w * 0.68, h * 0.47)
    top, mid, low = (22, 34, 84), (160, 86, 120), (250, 160, 70)

    def sky(x, y):
        t = y / horizon
        c = mix(top, mid, smooth(0.0, 0.7, t)) if t < 0.7 else mix(mid, low, smooth(0.7, 1.0, t))
        d = math.hypot(x - sun[0], y - sun[1])
        glow = math.exp(-d / (w * 0.09)) * 0.9
        c = mix(c, (255, 236, 190), min(1.0, glow))
        if d < w * 0.035:
            c = (255, 246, 220)
        return c

    ridge_far = [horizon - h * (0.16 + 0.05 * math.sin(x / w * 7.1) + 0.03 * math.sin(x / w * 17.3 + 1.2))
                 for x in range(w)]
    ridge_near = [horizon - h * (0.07 + 0.05 * math.sin(x / w * 4.3 + 2.0) + 0.02 * math.sin(x / w * 23.0))
                  for x in range(w)]
    trees = [(rnd.uniform(0, w * 0.35), rnd.uniform(0.10, 0.22) * h, rnd.uniform(0.025, 0.04) * w)
             for _ in range(14)]

    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if y < horizon:
                c = sky(x, y)
                if y > ridge_far[x]:
                    c = mix((88, 60, 96), c, 0.25 * (1 - (y - ridge_far[x]) / (horizon - ridge_far[x] + 1)))
                    c = tuple(v + rnd.uniform(-4, 4) for v in c)
                if y > ridge_near[x]:
                    c = (42 + rnd.uniform(-5, 5), 34 + rnd.uniform(-4, 4), 58 + rnd.uniform(-5, 5))
            else:
                # Water: the sky mirrored, darker, broken by ripples.
                depth = (y - horizon) / (h - horizon)
                ry = horizon - (y - horizon) * 1.3 - 1
                wobble = 3 * math.sin(y * 0.9 + x * 0.05) * (0.3 + depth)
                sx = min(w - 1, max(0, x + wobble))
                c = sky(sx, max(0, ry)) if ry > ridge_near[int(sx)] else (30, 26, 46)
                c = mix(c, (18, 24, 52), 0.35 + 0.4 * depth)
                if math.sin(y * 1.7 + math.sin(x * 0.07) * 2) > 0.93:
                    c = mix(c, (255, 220, 170), 0.35 * (1 - depth))
                c = tuple(v + rnd.uniform(-3, 3) for v in c)
            for tx, th, tw in trees:
                base = horizon + 2
                if base - th < y <= base and abs(x - tx) < tw * (y - (base - th)) / th:
                    c = (14, 22, 20)
            row.append(c)
        rows.append(row)
    return rows


def glass_marble(w, h):
    """Rows of RGBA tuples, top row first: a shaded marble with a soft,
    translucent shadow on a transparent background."""
    cx, cy, r = w * 0.5, h * 0.44, w * 0.34
    light = (-0.45, -0.6, 0.66)
    ln = math.sqrt(sum(v * v for v in light))
    light = tuple(v / ln for v in light)
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            # Shadow: an ellipse below the marble, fading outwards.
            sd = math.hypot((x - cx) / (r * 1.05), (y - (cy + r * 0.98)) / (r * 0.28))
            shadow_a = 0.55 * (1 - smooth(0.35, 1.0, sd))
            pixel = (20, 30, 40, shadow_a)
            # Marble with 4x4 supersampled coverage for soft edges.
            cover, acc = 0, [0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                    dx, dy = (px - cx) / r, (py - cy) / r
                    d2 = dx * dx + dy * dy
                    if d2 > 1:
                        continue
                    dz = math.sqrt(1 - d2)
                    lam = max(0.0, dx * light[0] + dy * light[1] + dz * light[2])
                    spec = max(0.0, 2 * lam * dz - light[2]) ** 40
                    swirl = 0.5 + 0.5 * math.sin(6 * math.atan2(dy, dx) + 9 * math.sqrt(d2))
                    base = mix((24, 90, 170), (40, 170, 150), swirl)
                    c = [b * (0.25 + 0.75 * lam) + 255 * spec for b in base]
                    rim = smooth(0.75, 1.0, math.sqrt(d2))
                    c = [v + (200 - v) * 0.3 * rim for v in c]
                    for k in range(3):
                        acc[k] += c[k]
                    cover += 1
            if cover:
                m = cover / 16
                col = [v / cover for v in acc]
                # The glass lets a little background through (alpha 0.9).
                a_m = 0.9 * m
                a = a_m + pixel[3] * (1 - a_m)
                rgb = [(col[k] * a_m + pixel[k] * pixel[3] * (1 - a_m)) / a for k in range(3)]
                pixel = (rgb[0], rgb[1], rgb[2], a)
            row.append((clamp(pixel[0]), clamp(pixel[1]), clamp(pixel[2]), clamp(pixel[3] * 255)))
        rows.append(row)
    return rows


def moon(w, h, rnd):
    """Rows of gray values, top row first."""
    cx, cy, r = w * 0.52, h * 0.5, h * 0.42
    craters = [(rnd.uniform(-0.8, 0.8), rnd.uniform(-0.8, 0.8), rnd.uniform(0.03, 0.16)) for _ in range(40)]
    maria = [(rnd.uniform(-0.5, 0.5), rnd.uniform(-0.5, 0.5), rnd.uniform(0.2, 0.4)) for _ in range(5)]
    stars = {(rnd.randrange(w), rnd.randrange(h)): rnd.uniform(90, 255) for _ in range(160)}
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            dx, dy = (x - cx) / r, (y - cy) / r
            d2 = dx * dx + dy * dy
            if d2 > 1:
                v = stars.get((x, y), 4 + rnd.uniform(0, 6))
                halo = 30 * math.exp(-(math.sqrt(d2) - 1) * 12)
                row.append(clamp(v + halo))
                continue
            dz = math.sqrt(1 - d2)
            v = 70 + 165 * (0.35 + 0.65 * dz) ** 0.6   # limb darkening
            for mx, my, mr in maria:
                if (dx - mx) ** 2 + (dy - my) ** 2 < mr * mr:
                    v -= 38 * (1 - math.hypot(dx - mx, dy - my) / mr) ** 0.3
            for kx, ky, kr in craters:
                dd = math.hypot(dx - kx, dy - ky) / kr
                if dd < 1:
                    v -= 30 * (1 - dd * dd)
                elif dd < 1.25:
                    v += 26 * (1.25 - dd) * 4 * (0.5 - (dx - kx) * 0.5)
            v += rnd.uniform(-7, 7)
            edge = smooth(1.0, 0.97, math.sqrt(d2))  # soft limb
            row.append(clamp(v * edge + 6 * (1 - edge)))
        rows.append(row)
    return rows


def balloons(w, h, rnd):
    """Rows of RGB tuples, top row first."""
    hills = [h * (0.72 + 0.05 * math.sin(x / w * 5.0 + 1) + 0.02 * math.sin(x / w * 13.0)) for x in range(w)]
    items = [(w * 0.28, h * 0.30, w * 0.11, [(220, 40, 40), (250, 200, 40)]),
             (w * 0.66, h * 0.22, w * 0.085, [(40, 90, 200), (240, 240, 240), (230, 120, 30)]),
             (w * 0.83, h * 0.50, w * 0.05, [(120, 40, 160), (60, 180, 90)]),
             (w * 0.47, h * 0.52, w * 0.04, [(240, 90, 140), (250, 230, 120)])]
    clouds = [(rnd.uniform(0, w), rnd.uniform(0.05, 0.45) * h, rnd.uniform(0.08, 0.18) * w) for _ in range(6)]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            c = mix((70, 130, 210), (200, 225, 245), y / h)
            for kx, ky, kr in clouds:
                d = math.hypot((x - kx) / kr, (y - ky) / (kr * 0.35))
                if d < 1:
                    c = mix(c, (250, 250, 252), 0.8 * (1 - d * d))
            if y > hills[x]:
                t = (y - hills[x]) / (h - hills[x] + 1)
                stripe = 0.5 + 0.5 * math.sin((x + y * 2.5) * 0.08)
                c = mix(mix((90, 150, 60), (150, 170, 70), stripe), (60, 100, 40), t)
                c = tuple(v + rnd.uniform(-10, 10) for v in c)
            for bx, by, br, colours in items:
                dx, dy = (x - bx) / br, (y - by) / (br * 1.15)
                if dx * dx + dy * dy < 1 or (dy > 0 and dy < 1.35 and abs(dx) < (1.35 - dy) * 0.9 and dy > 0.6):
                    k = int((math.asin(max(-1, min(1, dx))) / math.pi + 0.5) * len(colours) * 2) % len(colours)
                    shade = 0.55 + 0.45 * max(0.0, 1 - (dx + 0.4) ** 2 - (dy + 0.3) ** 2)
                    c = tuple(v * shade for v in colours[k])
                if abs(y - (by + br * 1.15 * 1.55)) < br * 0.12 and abs(x - bx) < br * 0.16:
                    c = (110, 70, 40)   # basket
                for side in (-1, 1):   # ropes
                    top_y, bot_y = by + br * 1.15 * 1.3, by + br * 1.15 * 1.45
                    if top_y <= y <= bot_y:
                        rx = bx + side * br * (0.33 - 0.17 * (y - top_y) / (bot_y - top_y))
                        if abs(x - rx) < 0.6:
                            c = (60, 50, 40)
            row.append(c)
        rows.append(row)
    return rows


def median_cut(colours, count):
    boxes = [colours]
    while len(boxes) < count:
        boxes.sort(key=lambda b: max(max(c[i] for c in b) - min(c[i] for c in b) for i in range(3)) if len(b) > 1 else -1)
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        axis = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: c[axis])
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    return [tuple(sum(c[i] for c in b) // len(b) for i in range(3)) for b in boxes if b]


def quantise(rows, count):
    flat = [tuple(clamp(v) for v in c) for row in rows for c in row]
    palette = median_cut(list(flat), count)
    palette += [(0, 0, 0)] * (count - len(palette))
    cache = {}

    def nearest(c):
        key = (c[0] >> 2, c[1] >> 2, c[2] >> 2)
        if key not in cache:
            cache[key] = min(range(len(palette)),
                             key=lambda i: sum((palette[i][k] - c[k]) ** 2 for k in range(3)))
        return cache[key]

    return palette, [nearest(c) for c in flat]


# ------------------------------------------------------------------- output

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "Samples")
    os.makedirs(out, exist_ok=True)

    # RLE 24-bit, bottom-left.
    w, h = 320, 240
    rows = lake_at_dusk(w, h, random.Random(11))
    px = [bytes((clamp(c[2]), clamp(c[1]), clamp(c[0]))) for row in reversed(rows) for c in row]
    data = tga_header(10, w, h, 24, 0x00, b"Vantorel sample: lake at dusk") + rle_encode(px)
    write(out, "lake-at-dusk.tga", data)

    # 32-bit with alpha, top-left, extension area type 3 (useful alpha).
    w, h = 224, 224
    rows = glass_marble(w, h)
    data = tga_header(2, w, h, 32, 0x28)
    for row in rows:
        for r, g, b, a in row:
            data += bytes((b, g, r, a))
    ext = len(data)
    data += extension_area(b"Vantorel", b"Glass marble with a soft shadow", b"make-samples.py", 3)
    data += tga_footer(ext)
    write(out, "glass-marble.tga", data)

    # Grayscale 8-bit, bottom-left.
    w, h = 320, 240
    rows = moon(w, h, random.Random(5))
    data = tga_header(3, w, h, 8, 0x00) + bytes(v for row in reversed(rows) for v in row)
    write(out, "moon.tga", data)

    # Colour-mapped, 256 entries of 24 bits, RLE, top-left.
    w, h = 320, 240
    rows = balloons(w, h, random.Random(3))
    palette, index = quantise(rows, 256)
    px = [bytes((i,)) for i in index]
    data = tga_header(9, w, h, 8, 0x20, cmap=palette) + rle_encode(px)
    write(out, "balloons.tga", data)


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (path, len(data)))


if __name__ == "__main__":
    main()
