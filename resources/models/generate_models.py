#!/usr/bin/env python3
"""Writes the built-in models as little-endian float32 files without header.

Usage: generate_models.py OUT_DIR
".vert": x, y, z per vertex, triples form triangles; ".tex": u, v per vertex of
the ".vert" of the same model; ".line": x, y, z per point, pairs form segments.
"""
import math
import os
import struct
import sys


def pts(*points):
    return [c for p in points for c in p]


def cube_line():
    e = [((1, 1, 1), (1, 1, -1)), ((1, -1, 1), (1, -1, -1)), ((1, 1, 1), (1, -1, 1)), ((1, 1, -1), (1, -1, -1)),
         ((-1, 1, 1), (-1, 1, -1)), ((-1, -1, 1), (-1, -1, -1)), ((-1, 1, 1), (-1, -1, 1)),
         ((-1, 1, -1), (-1, -1, -1)), ((1, -1, -1), (-1, -1, -1)), ((1, -1, 1), (-1, -1, 1)),
         ((1, 1, -1), (-1, 1, -1)), ((1, 1, 1), (-1, 1, 1))]
    return [c for a, b in e for c in a + b]


def cube_vert():
    # Counter-clockwise seen from outside, two triangles per face: -Z, +Z, +Y, -Y, +X, -X.
    return pts((-1, 1, -1), (1, 1, -1), (-1, -1, -1), (1, 1, -1), (-1, -1, -1), (1, -1, -1),
               (-1, 1, 1), (-1, -1, 1), (1, 1, 1), (-1, -1, 1), (1, 1, 1), (1, -1, 1),
               (-1, 1, 1), (1, 1, 1), (-1, 1, -1), (1, 1, 1), (-1, 1, -1), (1, 1, -1),
               (-1, -1, 1), (-1, -1, -1), (1, -1, 1), (-1, -1, -1), (1, -1, 1), (1, -1, -1),
               (1, 1, -1), (1, 1, 1), (1, -1, -1), (1, 1, 1), (1, -1, -1), (1, -1, 1),
               (-1, 1, -1), (-1, -1, -1), (-1, 1, 1), (-1, -1, -1), (-1, 1, 1), (-1, -1, 1))


def cube_tex():
    a = [(1, 1), (0, 1), (1, 0), (0, 1), (1, 0), (0, 0)]  # faces 1 and 5
    b = [(0, 1), (0, 0), (1, 1), (0, 0), (1, 1), (1, 0)]  # faces 2, 4 and 6
    c = [(0, 0), (1, 0), (0, 1), (1, 0), (0, 1), (1, 1)]  # face 3
    return pts(*(a + b + c + b + a + b))


def feature_circle():
    p = [(1, 0), (0.84, 0.54), (0.42, 0.91), (-0.14, 0.99), (-0.65, 0.76), (-0.96, 0.28), (-0.96, -0.28),
         (-0.65, -0.76), (-0.14, -0.99), (0.42, -0.91), (0.84, -0.54)]
    out = []
    for i in range(len(p)):
        a, b = p[i], p[(i + 1) % len(p)]
        out += [a[0], a[1], 0, b[0], b[1], 0]
    return out


def sphere_vert():
    # Poles on Z: 64 columns of longitude, each 64 cells from the -Z pole up.
    def P(lat, lon):
        return (math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat))
    out = []
    for j in range(64):
        lon0 = math.radians(j * 5.625)
        lon1 = math.radians((j + 1) * 5.625)
        for i in range(64):
            lat0 = math.radians(-90 + i * 2.8125)
            lat1 = math.radians(-90 + (i + 1) * 2.8125)
            a, b, c, d = P(lat0, lon0), P(lat0, lon1), P(lat1, lon1), P(lat1, lon0)
            out += pts(a, b, c, a, c, d)
    return out


def sphere_wireframe():
    out = []
    for y in (1, -1):
        out += pts((0.04, y, 0), (-0.04, y, 0), (0, y, 0.04), (0, y, -0.04))

    def P(lat_deg, lon_deg):
        lat, lon = math.radians(lat_deg), math.radians(lon_deg)
        return (math.cos(lat) * math.cos(lon), math.sin(lat), math.cos(lat) * math.sin(lon))
    for lat in range(-90, 90, 10):
        for k in range(360):
            out += pts(P(lat, k), P(lat, k + 1))
    for lon in range(0, 360, 10):
        for lat in range(-80, 80):
            out += pts(P(lat, lon), P(lat + 1, lon))
    return out


MODELS = {
    "cross.line": pts((0, 0, 0.05), (0, 0, -0.05), (0, 0.05, 0), (0, -0.05, 0), (0.05, 0, 0), (-0.05, 0, 0)),
    "cube.line": cube_line(),
    "cube.tex": cube_tex(),
    "cube.vert": cube_vert(),
    "feature_circle.line": feature_circle(),
    "feature_cross.line": pts((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)),
    "full_render_quad.tex": pts((0, 0), (2, 0), (0, 2)),
    "full_render_quad.vert": pts((-1, -1, 0.5), (3, -1, 0.5), (-1, 3, 0.5)),
    "full_render_quad_y_flip.tex": pts((0, 1), (2, 1), (0, -1)),
    "full_render_quad_y_flip.vert": pts((-1, -1, 0.5), (3, -1, 0.5), (-1, 3, 0.5)),
    "line.line": pts((0, 0, 0), (0, 0, -1)),
    "quad.tex": pts((0, 1), (1, 1), (0, 0), (1, 1), (0, 0), (1, 0)),
    "quad.vert": pts((-1, 1, 0), (1, 1, 0), (-1, -1, 0), (1, 1, 0), (-1, -1, 0), (1, -1, 0)),
    "sphere.vert": sphere_vert(),
    "sphereWireframe.line": sphere_wireframe(),
}


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, floats in MODELS.items():
        data = struct.pack("<%df" % len(floats), *floats)
        path = os.path.join(out_dir, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
