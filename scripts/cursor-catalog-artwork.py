#!/usr/bin/env python3
"""Draws the local cursor catalog's artwork and reference pixel files.

Writes into VantelyUI/Resources/Vantely_VantelyUI.bundle/cursors/:
  <name>.rgba       the bitmap a remote side sends for this cursor: width x
                    height x 4 bytes of premultiplied red, green, blue, alpha,
                    rows from the top;
  <name>.png        the local artwork at scale 1 (the same pixel size);
  <name>@2x.png     the local artwork at scale 2.

The preview cursors' references are the exact bitmaps the preview experience
sends; the arrow's reference is its own 1x drawing. After a change, run
cursor-catalog-fingerprints.py to update the manifest.

Usage: cursor-catalog-artwork.py [--check]   (--check: fail when a file differs)
"""

import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CURSORS = ROOT / "VantelyUI" / "Resources" / "Vantely_VantelyUI.bundle" / "cursors"
SUPERSAMPLING = 4


# --- geometry -------------------------------------------------------------

def rect(left, top, right, bottom):
    return [(left, top), (right, top), (right, bottom), (left, bottom)]


def inside(polygon, x, y):
    crossings = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            crossings = not crossings
        j = i
    return crossings


def edge_distance(polygon, x, y):
    best = float("inf")
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        dx, dy = xi - xj, yi - yj
        length = dx * dx + dy * dy
        t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - xj) * dx + (y - yj) * dy) / length))
        px, py = xj + t * dx - x, yj + t * dy - y
        best = min(best, (px * px + py * py) ** 0.5)
        j = i
    return best


def covers(polygons, grow, x, y):
    """Whether (x, y) lies in one of the polygons grown by `grow` units."""
    for polygon in polygons:
        if inside(polygon, x, y) or (grow > 0 and edge_distance(polygon, x, y) <= grow):
            return True
    return False


# --- drawing --------------------------------------------------------------

def draw(width, height, scale, layers):
    """Premultiplied RGBA floats of `layers` (polygons in 1x units, grow,
    colour with alpha 0-1), painted in order with `over`."""
    w, h = width * scale, height * scale
    pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]
    step = 1.0 / SUPERSAMPLING
    for row in range(h):
        for column in range(w):
            pixel = pixels[row * w + column]
            for polygons, grow, (red, green, blue, alpha) in layers:
                hits = 0
                for sy in range(SUPERSAMPLING):
                    for sx in range(SUPERSAMPLING):
                        x = (column + (sx + 0.5) * step) / scale
                        y = (row + (sy + 0.5) * step) / scale
                        hits += covers(polygons, grow, x, y)
                a = alpha * hits / (SUPERSAMPLING * SUPERSAMPLING)
                if a == 0:
                    continue
                keep = 1 - a
                pixel[0] = red / 255 * a + pixel[0] * keep
                pixel[1] = green / 255 * a + pixel[1] * keep
                pixel[2] = blue / 255 * a + pixel[2] * keep
                pixel[3] = a + pixel[3] * keep
    return pixels


def to_byte(value):
    return max(0, min(255, int(round(value * 255))))


def premultiplied_bytes(pixels):
    return bytes(to_byte(channel) for pixel in pixels for channel in pixel)


def straight_bytes(pixels):
    out = bytearray()
    for red, green, blue, alpha in pixels:
        if alpha <= 0:
            out += b"\0\0\0\0"
        else:
            out += bytes((to_byte(red / alpha), to_byte(green / alpha), to_byte(blue / alpha), to_byte(alpha)))
    return bytes(out)


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + rgba[row * width * 4:(row + 1) * width * 4] for row in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


# --- the cursors ----------------------------------------------------------

BLACK = (0, 0, 0, 1.0)
WHITE = (255, 255, 255, 1.0)
SHADOW = (0, 0, 0, 0.28)


def shifted(polygon, dx, dy):
    return [(x + dx, y + dy) for x, y in polygon]


def outlined(polygons, fill, outline, stroke, shadow=True):
    layers = []
    if shadow:
        layers.append(([shifted(p, 0.4, 0.9) for p in polygons], stroke + 0.3, SHADOW))
    layers.append((polygons, stroke, outline))
    layers.append((polygons, 0, fill))
    return layers


def arrow_outline(tip_x, tip_y, size):
    """Our arrow, tip at (tip_x, tip_y), `size` units from tip to the tail's end."""
    k = size / 19.0
    points = [(0, 0), (0, 16.2), (3.7, 12.6), (6.4, 18.8), (8.9, 17.7), (6.3, 11.6), (11.4, 11.6)]
    return [(tip_x + x * k, tip_y + y * k) for x, y in points]


def preview_arrow_pixels():
    return {(r, c) for r in range(18) for c in range(r // 2 + 1)}


def preview_ibeam_pixels():
    cells = {(r, 7) for r in range(24)}
    cells |= {(r, c) for r in (2, 21) for c in range(3, 12)}
    return cells


def preview_diamond_pixels():
    return {(r, c) for r in range(24) for c in range(16) if abs(c - 7) + abs(r - 11) < 7}


def reference_of(width, height, cells, colour):
    out = bytearray(width * height * 4)
    for r, c in cells:
        out[(r * width + c) * 4:(r * width + c) * 4 + 4] = bytes(colour)
    return bytes(out)


def cursors():
    """(name, width, height, layers, reference bytes or None for the 1x drawing)."""
    yield ("arrowcursor", 32, 32, outlined([arrow_outline(5.0, 5.0, 19.0)], WHITE, BLACK, 0.75), None)
    yield ("previewarrow", 16, 24, outlined([arrow_outline(0.7, 0.7, 19.0)], WHITE, BLACK, 0.6, shadow=False),
           reference_of(16, 24, preview_arrow_pixels(), (255, 255, 255, 255)))
    beam = [rect(7.0, 2.0, 9.0, 22.0), rect(3.5, 1.8, 12.5, 3.2), rect(3.5, 20.8, 12.5, 22.2)]
    yield ("previewibeam", 16, 24, outlined(beam, (28, 28, 30, 1.0), WHITE, 0.7, shadow=False),
           reference_of(16, 24, preview_ibeam_pixels(), (255, 255, 255, 255)))
    diamond = [(7.5, 5.0), (14.0, 11.5), (7.5, 18.0), (1.0, 11.5)]
    highlight = [(7.5, 7.2), (10.0, 9.7), (7.5, 12.2), (5.0, 9.7)]
    yield ("previewdiamond", 16, 24,
           outlined([diamond], (40, 180, 255, 1.0), WHITE, 0.7, shadow=False) + [([highlight], 0, (255, 255, 255, 0.35))],
           reference_of(16, 24, preview_diamond_pixels(), (40, 180, 255, 255)))


def outputs():
    for name, width, height, layers, reference in cursors():
        one = draw(width, height, 1, layers)
        two = draw(width, height, 2, layers)
        yield f"{name}.rgba", reference if reference is not None else premultiplied_bytes(one)
        yield f"{name}.png", png(width, height, straight_bytes(one))
        yield f"{name}@2x.png", png(width * 2, height * 2, straight_bytes(two))


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit(__doc__)
    stale = []
    CURSORS.mkdir(parents=True, exist_ok=True)
    for name, data in outputs():
        path = CURSORS / name
        if path.exists() and path.read_bytes() == data:
            continue
        if check:
            stale.append(name)
        else:
            path.write_bytes(data)
            print(f"wrote {path.relative_to(ROOT)}")
    if stale:
        sys.exit("out of date: " + ", ".join(stale))


if __name__ == "__main__":
    main()
