#!/usr/bin/env python3
"""Writes the vector scope's graticule: a flat Wavefront OBJ mesh and its
half-transparent yellow texture, into common/models/.

Coordinate frame. A vector scope frame is 128 x 128 bytes; the scope window
draws byte (row i, column j) at radius hypot(j - 64, i - 64) on a polar plot
whose radial axis runs 0..90, seen from directly above with row 0 at the top.
The graph's polar radius is 2 scene units and the window scales the mesh by
3.2 at gain 1, so one mesh unit is 144 frame units: the frame's edge (64
units from the centre, a colour-difference value of 0.5) lies at 0.444.
Mesh x runs with the frame's columns (Cb grows to the right), mesh z with its
rows (Cr grows upwards, towards -z). Every vertex lies at height 0.

Graticule: the full-scale circle, the two axes and the skin-tone line, and a
target box for each of the six colour-bar hues at 75 % (larger) and 100 %
(smaller), placed with the BT.709 colour-difference coefficients.

Usage: make-graticule.py [OUTPUT_DIR]   (default: common/models beside this tree)
"""
import math
import os
import struct
import sys
import zlib

FRAME_UNITS_PER_MESH_UNIT = 144.0
FULL_SCALE = 64.0 / FRAME_UNITS_PER_MESH_UNIT      # colour difference 0.5
AXIS_REACH = 0.455                                # the axes end just past the circle
LINE = 0.005                                      # line width, about 1.5 pixels at 800 x 540
CIRCLE_SEGMENTS = 180
SKIN_TONE_DEGREES = 123.0                         # from +Cb towards +Cr
KR, KB = 0.2126, 0.0722                           # BT.709


def colour_difference(r, g, b):
    y = KR * r + (1.0 - KR - KB) * g + KB * b
    cb = (b - y) / (2.0 * (1.0 - KB))
    cr = (r - y) / (2.0 * (1.0 - KR))
    return cb, cr


def to_mesh(cb, cr):
    """(x, z) of a colour-difference point: 0.5 is the frame's edge."""
    scale = FULL_SCALE / 0.5
    return cb * scale, -cr * scale


class Mesh:
    def __init__(self):
        self.vertices = []
        self.triangles = []

    def vertex(self, x, z):
        self.vertices.append((x, z))
        return len(self.vertices)  # OBJ indices count from 1

    def triangle(self, a, b, c):
        # Faces point up (+y): seen from above they run counter-clockwise,
        # which in (x, z) is a negative signed area.
        (ax, az), (bx, bz), (cx, cz) = (self.vertices[i - 1] for i in (a, b, c))
        if (bx - ax) * (cz - az) - (bz - az) * (cx - ax) > 0:
            b, c = c, b
        self.triangles.append((a, b, c))

    def quad(self, p0, p1, p2, p3):
        a, b, c, d = (self.vertex(*p) for p in (p0, p1, p2, p3))
        self.triangle(a, b, c)
        self.triangle(a, c, d)

    def segment(self, x0, z0, x1, z1, width=LINE):
        dx, dz = x1 - x0, z1 - z0
        length = math.hypot(dx, dz)
        nx, nz = -dz / length * width / 2, dx / length * width / 2
        self.quad((x0 + nx, z0 + nz), (x1 + nx, z1 + nz), (x1 - nx, z1 - nz), (x0 - nx, z0 - nz))

    def ring(self, radius, width=LINE, segments=CIRCLE_SEGMENTS):
        inner, outer = radius - width / 2, radius + width / 2
        for k in range(segments):
            a0 = 2 * math.pi * k / segments
            a1 = 2 * math.pi * (k + 1) / segments
            self.quad((inner * math.cos(a0), inner * math.sin(a0)),
                      (outer * math.cos(a0), outer * math.sin(a0)),
                      (outer * math.cos(a1), outer * math.sin(a1)),
                      (inner * math.cos(a1), inner * math.sin(a1)))

    def box(self, cx, cz, half, width=LINE):
        # A square frame of four trapezoids that do not overlap, so the
        # half-transparent texture shows evenly at the corners.
        o, i = half + width / 2, half - width / 2
        outer = [(cx - o, cz - o), (cx + o, cz - o), (cx + o, cz + o), (cx - o, cz + o)]
        inner = [(cx - i, cz - i), (cx + i, cz - i), (cx + i, cz + i), (cx - i, cz + i)]
        for k in range(4):
            self.quad(outer[k], outer[(k + 1) % 4], inner[(k + 1) % 4], inner[k])

    def obj_text(self):
        lines = ["# Vector scope graticule, flat (y = 0), written by tools/graticule/make-graticule.py",
                 "o graticule"]
        lines += ["v %.6f 0.000000 %.6f" % (x, z) for x, z in self.vertices]
        lines.append("vt 0.500000 0.500000")
        lines.append("vn 0.000000 1.000000 0.000000")
        lines += ["f %d/1/1 %d/1/1 %d/1/1" % t for t in self.triangles]
        return "\n".join(lines) + "\n"


def graticule():
    mesh = Mesh()
    mesh.ring(FULL_SCALE)
    mesh.segment(-AXIS_REACH, 0.0, AXIS_REACH, 0.0)
    # The vertical axis in two halves, so it does not cover the horizontal one twice.
    gap = LINE / 2
    mesh.segment(0.0, -AXIS_REACH, 0.0, -gap)
    mesh.segment(0.0, gap, 0.0, AXIS_REACH)
    skin = math.radians(SKIN_TONE_DEGREES)
    mesh.segment(0.0, 0.0, FULL_SCALE * math.cos(skin), -FULL_SCALE * math.sin(skin))
    hues = [(1, 0, 0), (1, 0, 1), (0, 0, 1), (0, 1, 1), (0, 1, 0), (1, 1, 0)]
    for level, half in ((0.75, 0.018), (1.0, 0.009)):
        for r, g, b in hues:
            cb, cr = colour_difference(r * level, g * level, b * level)
            mesh.box(*to_mesh(cb, cr), half)
    return mesh


def png_rgba(width, height, pixel):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    row = b"\x00" + bytes(pixel) * width
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height, 9))
            + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "common", "models")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "Vector-large-collapsed-ai-mathed3.obj"), "w", newline="\n") as f:
        f.write(graticule().obj_text())
    with open(os.path.join(out, "yellow50.png"), "wb") as f:
        f.write(png_rgba(32, 32, (0xFF, 0xFF, 0x00, 127)))


if __name__ == "__main__":
    main()
