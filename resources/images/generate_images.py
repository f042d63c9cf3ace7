#!/usr/bin/env python3
"""Draws the program's built-in images as PNG files.

Usage: generate_images.py OUT_DIR
- brdf_lut.png (512 x 512 RGBA): split-sum environment BRDF scale (red) and
  bias (green) by view angle (x, N.V from 0 to 1) and roughness (y), from the
  analytic fit used for real-time image-based lighting;
- fire_tex.png (128 x 128 RGB): soft flame sprite for particle systems;
- water_mark.png (1024 x 360 RGBA): the program's name on a translucent band;
- tool icons (35 x 23 RGBA) and the 18 x 18 crosshair: white line art on
  transparent, "_off" variants dimmed.
Only the standard library is used (zlib for the PNG stream).
"""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, channels, pixels):
    """pixels: bytes-like, rows top to bottom, channels 3 (RGB) or 4 (RGBA)."""
    color_type = 6 if channels == 4 else 2
    stride = width * channels
    raw = b"".join(b"\x00" + bytes(pixels[y * stride:(y + 1) * stride]) for y in range(height))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == png:
                return
    with open(path, "wb") as f:
        f.write(png)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def brdf_lut(size=512):
    px = bytearray(size * size * 4)
    for y in range(size):
        roughness = (y + 0.5) / size
        # Row 0 of the file is the top: the texture is sampled with roughness growing upwards.
        row = size - 1 - y
        c0 = (-1.0, -0.0275, -0.572, 0.022)
        c1 = (1.0, 0.0425, 1.04, -0.04)
        r = [roughness * c0[i] + c1[i] for i in range(4)]
        for x in range(size):
            nov = (x + 0.5) / size
            a004 = min(r[0] * r[0], 2.0 ** (-9.28 * nov)) * r[0] + r[1]
            scale = clamp01(-1.04 * a004 + r[2])
            bias = clamp01(1.04 * a004 + r[3])
            i = (row * size + x) * 4
            px[i] = int(round(scale * 255))
            px[i + 1] = int(round(bias * 255))
            px[i + 2] = 0
            px[i + 3] = 255
    return px


def fire(size=128):
    px = bytearray(size * size * 3)
    for y in range(size):
        for x in range(size):
            u = (x + 0.5) / size * 2 - 1
            v = (y + 0.5) / size * 2 - 1
            # Teardrop: wider at the bottom, flickering edge from a few sines.
            w = 0.55 + 0.35 * (v + 1) / 2
            wobble = 0.06 * math.sin(7 * v + 3 * u) + 0.04 * math.sin(13 * v - 5 * u)
            d = math.sqrt((u / w) ** 2 + ((v - 0.15) / 0.85) ** 2) + wobble
            t = clamp01(1.0 - d)
            heat = t ** 0.8
            i = (y * size + x) * 3
            px[i] = int(255 * clamp01(heat * 1.6))
            px[i + 1] = int(255 * clamp01(heat * heat * 1.3))
            px[i + 2] = int(255 * clamp01(heat ** 4))
    return px


# 5 x 7 glyphs, rows top to bottom.
GLYPHS = {
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "D": ["11100", "10010", "10001", "10001", "10001", "10010", "11100"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.a = [0.0] * (w * h)

    def plot(self, x, y, cover):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = y * self.w + x
            self.a[i] = max(self.a[i], clamp01(cover))

    def shape(self, dist):
        """Fills where the signed distance (pixels, negative inside) is below 0, antialiased."""
        for y in range(self.h):
            for x in range(self.w):
                self.plot(x, y, 0.5 - dist(x + 0.5, y + 0.5))

    def line(self, x0, y0, x1, y1, width=1.6):
        def dist(px, py):
            dx, dy = x1 - x0, y1 - y0
            t = clamp01(((px - x0) * dx + (py - y0) * dy) / max(dx * dx + dy * dy, 1e-9))
            return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - width / 2
        self.shape(dist)

    def ring(self, cx, cy, r, width=1.6):
        self.shape(lambda px, py: abs(math.hypot(px - cx, py - cy) - r) - width / 2)

    def disc(self, cx, cy, r):
        self.shape(lambda px, py: math.hypot(px - cx, py - cy) - r)

    def rect(self, x0, y0, x1, y1, width=1.6):
        for a, b, c, d in ((x0, y0, x1, y0), (x1, y0, x1, y1), (x1, y1, x0, y1), (x0, y1, x0, y0)):
            self.line(a, b, c, d, width)

    def arrow(self, x0, y0, x1, y1):
        self.line(x0, y0, x1, y1)
        ang = math.atan2(y1 - y0, x1 - x0)
        for s in (-1, 1):
            a = ang + math.pi + s * 0.6
            self.line(x1, y1, x1 + 3.5 * math.cos(a), y1 + 3.5 * math.sin(a))

    def text(self, s, x, y, scale):
        for k, ch in enumerate(s):
            rows = GLYPHS[ch]
            for ry, row in enumerate(rows):
                for rx, bit in enumerate(row):
                    if bit == "1":
                        for yy in range(scale):
                            for xx in range(scale):
                                self.plot(x + (k * 6 + rx) * scale + xx, y + ry * scale + yy, 1.0)

    def rgba(self, color=(255, 255, 255), alpha=1.0):
        out = bytearray(self.w * self.h * 4)
        for i, a in enumerate(self.a):
            out[i * 4:i * 4 + 4] = bytes((color[0], color[1], color[2], int(round(255 * a * alpha))))
        return out


def icon(draw, dim=False):
    c = Canvas(35, 23)
    draw(c)
    return c.rgba((255, 255, 255), 0.45 if dim else 1.0)


ICONS = {
    "cross": lambda c: (c.line(17.5, 4, 17.5, 19), c.line(10, 11.5, 25, 11.5), c.ring(17.5, 11.5, 4.5)),
    "home": lambda c: (c.line(10, 11, 17.5, 4), c.line(17.5, 4, 25, 11), c.rect(12, 11, 23, 19)),
    "gizmo_translate": lambda c: (c.arrow(17.5, 11.5, 27, 11.5), c.arrow(17.5, 11.5, 17.5, 3),
                                  c.arrow(17.5, 11.5, 11, 18)),
    "gizmo_translate_spherical": lambda c: (c.ring(17.5, 11.5, 7), c.arrow(17.5, 11.5, 22.5, 6.5)),
    "gizmo_rotate": lambda c: (c.ring(17.5, 11.5, 7), c.line(17.5, 2.5, 17.5, 20.5, 1.2)),
    "gizmo_scale": lambda c: (c.rect(11, 5, 24, 18), c.rect(15, 9, 20, 14)),
    "gizmo_cadpuck": lambda c: (c.ring(17.5, 11.5, 7), c.disc(17.5, 11.5, 2.5)),
    "view_fps": lambda c: (c.ring(17.5, 11.5, 6), c.disc(17.5, 11.5, 2.5), c.line(6, 11.5, 11, 11.5),
                           c.line(24, 11.5, 29, 11.5)),
    "view_orbit": lambda c: (c.ring(17.5, 11.5, 8), c.disc(17.5, 11.5, 2)),
    "view_equirect": lambda c: (c.rect(8, 5, 27, 18), c.line(8, 11.5, 27, 11.5, 1.0), c.line(17.5, 5, 17.5, 18, 1.0)),
    "threedee_l": lambda c: c.text("3D L", 5, 8, 1),
    "threedee_r": lambda c: c.text("3D R", 5, 8, 1),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "brdf_lut.png"), 512, 512, 4, brdf_lut())
    write_png(os.path.join(out, "fire_tex.png"), 128, 128, 3, fire())

    mark = Canvas(1024, 360)
    mark.text("KAVO ZIRODAVA", 512 - (13 * 6 * 12) // 2, 180 - 42, 12)
    band = mark.rgba((255, 255, 255), 0.35)
    write_png(os.path.join(out, "water_mark.png"), 1024, 360, 4, band)

    for name, draw in ICONS.items():
        on_only = name in ("home", "gizmo_translate_spherical", "threedee_l", "threedee_r", "view_fps",
                           "view_orbit", "view_equirect")
        if name == "cross":
            write_png(os.path.join(out, "cross_on.png"), 35, 23, 4, icon(draw))
            write_png(os.path.join(out, "cross_off.png"), 35, 23, 4, icon(draw, dim=True))
            continue
        write_png(os.path.join(out, name + ".png"), 35, 23, 4, icon(draw))
        if not on_only or name == "gizmo_translate_spherical":
            write_png(os.path.join(out, name + "_off.png"), 35, 23, 4, icon(draw, dim=True))

    cross = Canvas(18, 18)
    cross.line(9, 2, 9, 16)
    cross.line(2, 9, 16, 9)
    write_png(os.path.join(out, "crosshair.png"), 18, 18, 4, cross.rgba())


if __name__ == "__main__":
    main()
