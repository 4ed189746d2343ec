#!/usr/bin/python3
"""Writes the seed corpus of fuzz_cli into the folder given (run with
Debian's /usr/bin/python3, which has PIL).

An image seed is 0x01, the extension index, the limit/mode byte, then the
file's bytes; an option seed is 0x00 and the arguments joined by NUL bytes.
"""
import io
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

EXT = [".png", ".jpg", ".tif", ".webp", ".pgm", ".ppm", ".gif", ".bmp", "",
       ".pnm", ".svg", ".hdr", ".jxl", ".heic", ".pfm", ".v"]
out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def image_seed(name, ext, data, limit=0):
    (out / name).write_bytes(bytes([1, EXT.index(ext), limit]) + data)


def options_seed(name, args):
    (out / name).write_bytes(b"\0" + b"\0".join(a.encode() for a in args))


def picture(mode, w=12, h=9):
    im = Image.new(mode, (w, h))
    px = im.load()
    bands = len(im.getbands())
    for y in range(h):
        for x in range(w):
            v = [((x // 3 + y // 2 + c) % 3) * 110 for c in range(bands)]
            if mode == "I;16":
                px[x, y] = v[0] * 257 + x
            elif bands == 1:
                px[x, y] = v[0]
            else:
                px[x, y] = tuple(v)
    return im


def encode(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))


files = {
    "png-gray": (".png", encode(picture("L"), "PNG")),
    "png-ga": (".png", encode(picture("LA"), "PNG")),
    "png-rgb": (".png", encode(picture("RGB"), "PNG")),
    "png-rgba": (".png", encode(picture("RGBA"), "PNG")),
    "png-16": (".png", encode(picture("I;16"), "PNG")),
    "png-indexed": (".png", encode(picture("RGB").convert("P"), "PNG")),
    "jpg-gray": (".jpg", encode(picture("L"), "JPEG")),
    "jpg-rgb": (".jpg", encode(picture("RGB"), "JPEG")),
    "jpg-cmyk": (".jpg", encode(picture("CMYK"), "JPEG")),
    "tif-rgba": (".tif", encode(picture("RGBA"), "TIFF")),
    "tif-gray-deflate": (".tif", encode(picture("L"), "TIFF",
                                        compression="tiff_adobe_deflate")),
    "webp-rgba": (".webp", encode(picture("RGBA"), "WEBP", lossless=True)),
    "webp-lossy": (".webp", encode(picture("RGB"), "WEBP")),
    "pgm": (".pgm", encode(picture("L"), "PPM")),
    "ppm": (".ppm", encode(picture("RGB"), "PPM")),
    "gif": (".gif", encode(picture("RGB").convert("P"), "GIF")),
    "bmp": (".bmp", encode(picture("RGB"), "BMP")),
}
for name, (ext, data) in files.items():
    image_seed(name, ext, data, limit=len(name) % 7)
    # Cut short: the loader must refuse, not invent pixels.
    image_seed(name + "-truncated", ext, data[: len(data) * 2 // 3])
    # One byte flipped in the middle of the pixel data.
    bad = bytearray(data)
    bad[len(bad) * 3 // 4] ^= 0x5A
    image_seed(name + "-corrupt", ext, bytes(bad))

# A header that declares 100000 x 100000 pixels over one tiny row of data.
ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
bomb = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
        png_chunk(b"IDAT", zlib.compress(b"\0" * 301)) + png_chunk(b"IEND", b""))
image_seed("png-bomb", ".png", bomb)
image_seed("png-bomb-as-jpg", ".jpg", bomb)
image_seed("empty", ".png", b"")
# A zero width: libvips only warns through GLib and makes up a size.
image_seed("pgm-zero-width", ".pgm", b"P5\n0 4\n255\nabcdabcdabcdabcd")
# PNM that the strict check refuses or passes.
for name, data in {
    "pgm-ascii-cut": b"P2\n4 4\n255\n1 2 3\n",
    "pgm-wide": b"P5\n4294967297 1\n255\nab",
    "pgm-maxval-0": b"P5\n2 2\n0\nabcd",
    "pgm-ascii": b"P2\n# c\n3 2\n255\n10 200 30\n40 250 60\n",
    "pbm-ascii": b"P1\n3 2\n010\n1 0 1\n",
    "ppm-16": b"P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06",
}.items():
    image_seed(name, ".pgm", data)
# A JPEG without its end marker, and a header claiming far more than the
# file holds.
jpg = files["jpg-rgb"][1]
image_seed("jpg-no-end", ".jpg", jpg[:-2])
sof = jpg.find(b"\xff\xc0")
image_seed("jpg-forged-size", ".jpg",
           jpg[:sof + 5] + b"\x7f\xff\x7f\xff" + jpg[sof + 9:])
image_seed("text", ".png", b"not an image\n")
image_seed("svg", ".svg", b'<svg xmlns="http://www.w3.org/2000/svg" '
           b'width="9" height="7"><rect width="5" height="3"/></svg>')
image_seed("png-no-extension", "", files["png-rgb"][1])

for name, args in {
    "opt-defaults": ["in.png", "out.png"],
    "opt-all": ["-m", "sobel", "-t", "100", "-a", "7", "-s", "3",
                "--no-desaturate", "--invert", "--no-thinning", "--target",
                "black", "--region", "1,2,3,4", "-j", "2", "-q", "in.png",
                "out.png"],
    "opt-batch": ["--output-dir", "out", "a.png", "b.png", "c.png"],
    "opt-dashes": ["--max-pixels", "900000000", "--", "-in.png", "--out.png"],
    "opt-equals": ["--mode=LAPLACE", "--threshold=0", "--steps=2147483647",
                   "a", "b"],
    "opt-bad": ["-t", "0x10", "--region", "1,2,-3,4", "-m", "canny", "x"],
    "opt-help": ["-h"],
    "opt-empty-value": ["--target=", "--output-dir=", "a"],
    "opt-memory": ["--max-memory", "64M", "--untrusted", "-t", "+5", "a", "b"],
    "opt-spaces": ["-t", " 5", "--max-memory", "1T", "--region", " 1,2,3,4", "a", "b"],
    "opt-page": ["--page", "a4", "--margin", "0.5in", "--landscape", "--stroke",
                 "Red", "--stroke-width", "0.2mm", "a.png", "b.pdf"],
    "opt-size": ["--size", "8.5x11in", "--simplify", "0", "a", "b.plt"],
    "opt-size-px": ["--size", "10pxx5px", "--page", "100x50mm", "--dpi", "3",
                    "a", "b.dxf"],
}.items():
    options_seed(name, args)
