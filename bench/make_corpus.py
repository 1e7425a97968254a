#!/usr/bin/python3
"""Builds the benchmark corpus from the photographs of Debian's mate-backgrounds.

Pillow only reads and resizes the photos; every TGA header, row order, RLE
packet and footer is written here by hand, so the files say exactly what the
benchmark claims they say. Beside each TGA lies a PPM/PGM (top row first)
with the pixels a correct converter has to encode: alpha flattened over
white, colour map expanded. The floor program cannot read RLE or colour maps,
so the RLE and colour-mapped files get an uncompressed twin with the same
pixels (*_raw.tga).

usage: make_corpus.py [--smoke] OUTDIR

--smoke makes the same files at a few dozen pixels a side from generated
pictures instead of the photos: enough to run every part of the benchmark
once, nothing to measure with.
"""
import os
import random
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

VERSION = "corpus-5"
PHOTOS = "/usr/share/backgrounds/mate"
W, H = 1920, 1080
BIG = (8000, 6000)
TILE, TILES = 256, 200
SMOKE = False


def smoke_sizes():
    global W, H, BIG, TILE, TILES, SMOKE
    W, H, BIG, TILE, TILES, SMOKE = 96, 64, (160, 120), 32, 6, True


def generated(w, h, seed):
    """A picture with gradients, edges and noise, for smoke runs without the photos."""
    rnd = random.Random(seed)
    im = Image.merge("RGB", [Image.linear_gradient("L").resize((w, h)),
                             Image.linear_gradient("L").rotate(90).resize((w, h)),
                             Image.effect_noise((w, h), 40 + seed % 20)])
    d = ImageDraw.Draw(im)
    for _ in range(6):
        x, y = rnd.randrange(w), rnd.randrange(h)
        d.rectangle((x, y, x + w // 5, y + h // 5), fill=(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    return im


def photo(name, w=None, h=None):
    """The named photo, scaled to cover w x h (default W x H) and centre-cropped to it."""
    w, h = w or W, h or H
    if SMOKE:
        return generated(w, h, sum(name.encode()))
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


def metadata_extension_and_footer(offset):
    """TGA 2.0 extension area with every text field filled, then the footer."""
    text = lambda b, n: b[:n - 1].ljust(n, b"\0")
    comments = b"".join(text(("comment line %d: " % (k + 1)).encode() + b"x" * 80, 81) for k in range(4))
    ext = struct.pack("<H", 495) + text(b"A. N. Author", 41) + comments
    ext += struct.pack("<6H", 12, 13, 2026, 9, 58, 36)              # date and time
    ext += text(b"bench job", 41) + struct.pack("<3H", 1, 2, 3)     # job name and time
    ext += text(b"bench writer", 41) + struct.pack("<Hc", 210, b"b")  # software and version 2.10b
    ext += bytes(4)                                                   # key colour
    ext += struct.pack("<HH", 4, 3)                                   # pixel aspect ratio
    ext += bytes(4 * 4) + bytes([0])                                  # gamma, offsets; attributes: no alpha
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
    args = sys.argv[1:]
    if args[:1] == ["--smoke"]:
        smoke_sizes()
        args = args[1:]
    out = args[0]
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
    mask = mask.filter(ImageFilter.GaussianBlur(max(1, 40 * W // 1920)))
    ramp = Image.linear_gradient("L").rotate(90).resize((W, H)).point(lambda v: 255 - (v * 170) // 255)
    alpha = ImageChops.multiply(mask, ramp)
    alpha = alpha.point(lambda v: 0 if v < 3 else v)
    assert SMOKE or len(set(alpha.getdata())) > 200, "alpha must really vary"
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
    big = photo("abstract/Elephants_5640x3172.jpg", *BIG)
    truecolour(out, "big24_bl.tga", big)
    write_ref(os.path.join(out, "big24_bl.ppm"), big)
    del big

    # 6. 200 tiles of 256x256, 24-bit bottom-left, cut from all nature photos.
    rnd = random.Random(20240)
    if SMOKE:
        srcs = [generated(3 * TILE, 2 * TILE, k) for k in range(3)]
    else:
        names = sorted(n for n in os.listdir(os.path.join(PHOTOS, "nature")) if n.endswith(".jpg"))
        srcs = [Image.open(os.path.join(PHOTOS, "nature", n)).convert("RGB") for n in names]
    for t in range(TILES):
        src = srcs[t % len(srcs)]
        s = rnd.randint(TILE, min(src.size))
        x, y = rnd.randint(0, src.width - s), rnd.randint(0, src.height - s)
        tile = src.crop((x, y, x + s, y + s)).resize((TILE, TILE), Image.LANCZOS)
        truecolour(out, os.path.join("tiles", "t%03d.tga" % t), tile)
        write_ref(os.path.join(out, "tiles", "t%03d.ppm" % t), tile)

    # 7. 24-bit bottom-left with an image ID and a TGA 2.0 extension area
    #    whose every text field is filled (author, four comment lines, date,
    #    job, software and version) and a 4:3 pixel aspect ratio: the
    #    metadata a converter carries into the JPEG.
    im = photo("nature/LadyBird.jpg")
    image_id = b"render 0042, take 3"
    pixels = rows_in_file_order(im.tobytes("raw", "BGR"), im.width, im.height, 3, True)
    body = header(2, im.width, im.height, 24, 0, idlen=len(image_id)) + image_id + pixels
    write(os.path.join(out, "meta24_bl.tga"), body + metadata_extension_and_footer(len(body)))
    write_ref(os.path.join(out, "meta24_bl.ppm"), im)

    # 8. 320x240 24-bit bottom-left: a small file, where the start of the
    #    process is most of a conversion.
    im = photo("nature/Aqua.jpg", 320, 240)
    truecolour(out, "small24_bl.tga", im)
    write_ref(os.path.join(out, "small24_bl.ppm"), im)

    write(os.path.join(out, "STAMP"), VERSION.encode())


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--version":
        print(VERSION)
    else:
        main()
