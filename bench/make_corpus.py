#!/usr/bin/python3
"""Builds the benchmark corpus from the photographs of Debian's mate-backgrounds.

Pillow only reads and resizes the photos; every TGA header, row order, RLE
packet and footer is written here by hand, so the files say exactly what the
benchmark claims they say. Beside each TGA lies a PPM/PGM (top row first)
with the pixels a correct converter has to encode: alpha flattened over
white, colour map expanded. The floor program cannot read RLE or colour maps,
so the RLE and colour-mapped files get an uncompressed twin with the same
pixels (*_raw.tga).

usage: make_corpus.py OUTDIR
"""
import os
import random
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

VERSION = "corpus-4"
PHOTOS = "/usr/share/backgrounds/mate"
W, H = 1920, 1080


def photo(name, w=W, h=H):
    """The named photo, scaled to cover w x h and centre-cropped to it."""
    im = Image.open(os.path.join(PHOTOS, name)).convert("RGB")
    s = max(w / im.width, h / im.height)
    sw, sh = max(w, round(im.width * s)), max(h, round(im.height * s))
    if (sw, sh) != im.size:
        im = im.resize((sw, sh), Image.LANCZOS if s < 1 else Image.BICUBIC)
    x, y = (sw - w) // 2, (sh - h) // 2
    return im.crop((x, y, x + w, y + h))


def header(imgtype, w, h, bpp, desc, idlen=0, cmaptype=0, cmapfirst=0, cmaplen=0, cmapbits=0):
    return struct.pack("<BBBHHBHHHHBB", idlen, cmaptype, imgtype, cmapfirst, cmaplen,
                       cmapbits, 0, 0, w, h, bpp, desc)


def rows_in_file_order(data, w, h, bpp, bottom_up):
    """Pixel bytes (top row first) reordered into the file's row order."""
    stride = w * bpp
    if not bottom_up:
        return data
    return b"".join(data[y * stride:(y + 1) * stride] for y in range(h - 1, -1, -1))


def rle_encode_rows(data, w, h, bpp):
    """TGA RLE, one scanline at a time (packets never cross a row end)."""
    out = bytearray()
    stride = w * bpp
    for y in range(h):
        row = data[y * stride:(y + 1) * stride]
        px = [row[k:k + bpp] for k in range(0, stride, bpp)]
        i = 0
        while i < w:
            j = i + 1
            while j < w and j - i < 128 and px[j] == px[i]:
                j += 1
            if j - i >= 2:
                out.append(0x80 | (j - i - 1))
                out += px[i]
                i = j
                continue
            k = i + 1
            while k < w and k - i < 128 and not (k + 1 < w and px[k] == px[k + 1]):
                k += 1
            out.append(k - i - 1)
            out += row[i * bpp:k * bpp]
            i = k
    return bytes(out)


def extension_and_footer(offset, alpha_type):
    """TGA 2.0 extension area (495 bytes) declaring the alpha type, then the footer."""
    ext = struct.pack("<H", 495) + bytes(41 + 324 + 12 + 41 + 6 + 41 + 3 + 4 + 4 + 4 + 4 + 4 + 4)
    ext += bytes([alpha_type])
    assert len(ext) == 495
    return ext + struct.pack("<II", offset, 0) + b"TRUEVISION-XFILE.\0"


def write(path, blob):
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(blob)
    os.replace(tmp, path)


def write_ref(path, im):
    magic = b"P5" if im.mode == "L" else b"P6"
    write(path, magic + b"\n%d %d\n255\n" % im.size + im.tobytes())


def check_first_pixel(pixels, ref, bottom_up, bpp):
    """The file's first pixel must be the reference's bottom-left (or top-left) one."""
    x, y = 0, (ref.height - 1 if bottom_up else 0)
    want = ref.getpixel((x, y))
    want = bytes([want]) if isinstance(want, int) else bytes(want[:3][::-1])
    assert pixels[:len(want)] == want, (pixels[:4], want)


def truecolour(out, name, im, bottom_up=True, image_id=b""):
    data = im.tobytes("raw", "BGR")
    pixels = rows_in_file_order(data, im.width, im.height, 3, bottom_up)
    check_first_pixel(pixels, im, bottom_up, 3)
    desc = 0x00 if bottom_up else 0x20
    write(os.path.join(out, name), header(2, im.width, im.height, 24, desc, idlen=len(image_id)) + image_id + pixels)


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "tiles"), exist_ok=True)

    # 1. 24-bit, bottom-left, uncompressed, with an image-ID field.
    im = photo("nature/LadyBird.jpg")
    truecolour(out, "rgb24_bl.tga", im, image_id=b"vantorel bench corpus")
    write_ref(os.path.join(out, "rgb24_bl.ppm"), im)

    # 2. 32-bit RLE, top-left, straight alpha: a feathered ellipse (fully
    #    transparent, zeroed pixels outside, so RLE runs form there) times a
    #    left-to-right ramp from opaque to about one third.
    im = photo("nature/YellowFlower.jpg")
    mask = Image.new("L", (W, H), 0)
    ImageDraw.Draw(mask).ellipse((int(W * 0.08), int(H * 0.06), int(W * 0.92), int(H * 0.94)), fill=255)
    mask = mask.filter(ImageFilter.GaussianBlur(40))
    ramp = Image.linear_gradient("L").rotate(90).resize((W, H)).point(lambda v: 255 - (v * 170) // 255)
    alpha = ImageChops.multiply(mask, ramp)
    alpha = alpha.point(lambda v: 0 if v < 3 else v)
    assert len(set(alpha.getdata())) > 200, "alpha must really vary"
    rgb = Image.composite(im, Image.new("RGB", (W, H), 0), alpha.point(lambda v: 255 if v else 0))
    rgba = rgb.copy()
    rgba.putalpha(alpha)
    data = rgba.tobytes("raw", "BGRA")
    check_first_pixel(data, rgb, False, 4)
    rle = rle_encode_rows(data, W, H, 4)
    head = header(10, W, H, 32, 0x20 | 8)
    body = head + rle
    write(os.path.join(out, "rgba32_rle_tl.tga"), body + extension_and_footer(len(body), 3))
    write(os.path.join(out, "rgba32_rle_tl_raw.tga"), header(2, W, H, 32, 0x20 | 8) + data)
    flat = Image.composite(rgb, Image.new("RGB", (W, H), (255, 255, 255)), alpha)
    write_ref(os.path.join(out, "rgba32_rle_tl.ppm"), flat)

    # 3. 8-bit grayscale, bottom-left.
    g = photo("nature/Storm.jpg").convert("L")
    pixels = rows_in_file_order(g.tobytes(), W, H, 1, True)
    check_first_pixel(pixels, g, True, 1)
    write(os.path.join(out, "gray8_bl.tga"), header(3, W, H, 8, 0) + pixels)
    write_ref(os.path.join(out, "gray8_bl.pgm"), g)

    # 4. 8-bit colour-mapped, bottom-left: 256 entries of 24 bits (BGR),
    #    the photo reduced to them with dithering, as paint programs do.
    p = photo("nature/Aqua.jpg").quantize(256)
    pal = (p.getpalette() or [])[:768]
    pal += [0] * (768 - len(pal))
    cmap = b"".join(bytes((pal[i + 2], pal[i + 1], pal[i])) for i in range(0, 768, 3))
    pixels = rows_in_file_order(p.tobytes(), W, H, 1, True)
    write(os.path.join(out, "cmap8_bl.tga"),
          header(1, W, H, 8, 0, cmaptype=1, cmapfirst=0, cmaplen=256, cmapbits=24) + cmap + pixels)
    expanded = p.convert("RGB")
    truecolour(out, "cmap8_bl_raw.tga", expanded)
    write_ref(os.path.join(out, "cmap8_bl.ppm"), expanded)
    idx = pixels[0]
    assert cmap[idx * 3:idx * 3 + 3] == bytes(expanded.getpixel((0, H - 1))[::-1])

    # 5. 8000x6000 24-bit bottom-left: the largest photo, cropped to 4:3 and upscaled.
    big = photo("abstract/Elephants_5640x3172.jpg", 8000, 6000)
    truecolour(out, "big24_bl.tga", big)
    write_ref(os.path.join(out, "big24_bl.ppm"), big)
    del big

    # 6. 200 tiles of 256x256, 24-bit bottom-left, cut from all nature photos.
    rnd = random.Random(20240)
    names = sorted(n for n in os.listdir(os.path.join(PHOTOS, "nature")) if n.endswith(".jpg"))
    srcs = [Image.open(os.path.join(PHOTOS, "nature", n)).convert("RGB") for n in names]
    for t in range(200):
        src = srcs[t % len(srcs)]
        s = rnd.randint(256, min(src.size))
        x, y = rnd.randint(0, src.width - s), rnd.randint(0, src.height - s)
        tile = src.crop((x, y, x + s, y + s)).resize((256, 256), Image.LANCZOS)
        truecolour(out, os.path.join("tiles", "t%03d.tga" % t), tile)
        write_ref(os.path.join(out, "tiles", "t%03d.ppm" % t), tile)

    write(os.path.join(out, "STAMP"), VERSION.encode())


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--version":
        print(VERSION)
    else:
        main()
