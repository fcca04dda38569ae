#!/usr/bin/env python3
"""Draws the interface bundle's pictures and symbols.

Writes into VantelyUI/Resources/Vantely_VantelyUI.bundle/:
  images/<name>.svg   a coloured outline of a device for every picture name a
                      device icon can ask for: the unknown Mac, each Mac
                      kind's picture, each palette in each colour, and each
                      artwork name of the device catalog
                      (VantelyClient/RemoteDeviceProfileCatalog.cpp);
  images/<name>.svg   an accent-coloured pictogram for every artwork name
                      (the raw values in VantelyUI/VantelyArtwork.cpp), and
                      the desktop picture TigerDesktopPlaceholder;
  symbols/<name>.svg  the device and control symbols, black strokes (and a
                      few filled shapes) on a clear ground in a 24-unit
                      square, so the interface can tint them.

A catalog or artwork name this script cannot place fails the run, and so
does a drawing no artwork name asks for: teach it a shape.

Usage: generate-ui-artwork.py [--check]   (--check: fail when a file differs
or a device picture it does not draw is left in images/)
"""

import math
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUNDLE = ROOT / "VantelyUI" / "Resources" / "Vantely_VantelyUI.bundle"
CATALOG = ROOT / "VantelyClient" / "RemoteDeviceProfileCatalog.cpp"
ARTWORK_NAMES = ROOT / "VantelyUI" / "VantelyArtwork.cpp"
PICTURE_PREFIX = "Nearby"
CATALOG_PREFIX = "NearbyCoreTypes"

# Body colours; outlines are the body darkened.
COLORS = {
    "silver": "#d8dadd",
    "blue": "#9cc2e8",
    "green": "#a6d4ae",
    "pink": "#f2b6c5",
    "purple": "#c4b2e8",
    "orange": "#f6b785",
    "yellow": "#f2d682",
    "blush": "#efc3bf",
    "citrus": "#dce897",
    "indigo": "#7e86cc",
    "spacegray": "#85878c",
    "gold": "#e9d0a9",
    "rosegold": "#edc1b5",
    "titanium": "#b9b8b3",
    "black": "#3b3b3e",
    "white": "#f5f5f3",
}
# The variant colours, in the order of RemoteDeviceArtworkVariant::Color.
VARIANT_COLORS = ["silver", "blue", "green", "pink", "purple", "orange", "yellow", "blush", "citrus", "indigo"]
SCREEN = "#26374d"
BEZEL = "#1c1c1e"
GLASS = "#f4f5f7"


def darker(color):
    r, g, b = (int(color[i:i + 2], 16) for i in (1, 3, 5))
    return "#%02x%02x%02x" % (r * 3 // 5, g * 3 // 5, b * 3 // 5)


def svg(size, body, attributes="", height=None):
    height = size if height is None else height
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size} {height}" '
            f'width="{size}" height="{height}"{attributes}>\n{body}</svg>\n')


# --- device pictures (128-unit square) ----------------------------------------

def picture(color, *shapes):
    body = COLORS[color]
    parts = "".join(shape(body) for shape in shapes)
    return svg(128, f'<g stroke="{darker(body)}" stroke-width="2" stroke-linejoin="round">\n{parts}</g>\n')


def element(tag, fill, **attributes):
    text = " ".join(f'{name.replace("_", "-")}="{value}"' for name, value in attributes.items())
    return lambda body: f'<{tag} {text} fill="{body if fill is None else fill}"/>\n'


def rect(x, y, w, h, r, fill=None):
    return element("rect", fill, x=x, y=y, width=w, height=h, rx=r)


def path(d, fill=None, **attributes):
    return element("path", fill, d=d, **attributes)


def circle(cx, cy, r, fill=None):
    return element("circle", fill, cx=cx, cy=cy, r=r)


def ellipse(cx, cy, rx, ry, fill=None):
    return element("ellipse", fill, cx=cx, cy=cy, rx=rx, ry=ry)


def stand(top, foot):
    return path(f"M56 {top} H72 L76 {foot} H52 Z")


IMAC = (stand(86, 108), path("M44 108 H84 V111 H44 Z"), rect(10, 18, 108, 70, 5),
        rect(14, 22, 100, 52, 2, GLASS), rect(18, 25, 92, 46, 1, SCREEN))
IMAC_CLASSIC = (stand(92, 110), path("M46 110 H82 V113 H46 Z"), rect(12, 14, 104, 80, 5),
                rect(16, 18, 96, 60, 2, BEZEL), rect(21, 22, 86, 52, 1, SCREEN))
UNKNOWN_MAC = IMAC_CLASSIC + (path("M57 42 A7.5 7.5 0 1 1 68 48.5 Q64 51 64 55 V57 M64 64 V64.5", "none",
                                   stroke=GLASS, stroke_width=4, stroke_linecap="round"),)
CRT = (path("M40 96 H88 L92 106 H36 Z"), path("M18 22 Q18 14 26 14 H102 Q110 14 110 22 V88 Q110 96 102 96 "
                                              "H26 Q18 96 18 88 Z"), rect(26, 22, 76, 56, 4, SCREEN))
LAMP = (ellipse(64, 104, 30, 12), path("M62 92 V64 H66 V92 Z"), rect(22, 18, 84, 54, 5),
        rect(27, 23, 74, 44, 2, SCREEN))
MINI = (rect(12, 52, 104, 28, 8), path("M18 64 H110", "none"), circle(100, 72, 1.5, BEZEL))
MINI_COMPACT = (rect(30, 44, 68, 40, 12), path("M36 58 H92", "none"), circle(88, 76, 1.5, BEZEL))
STUDIO = (rect(24, 34, 80, 60, 12), path("M30 48 H98", "none"),
          rect(38, 78, 10, 4, 1, BEZEL), rect(54, 78, 4, 4, 1, BEZEL), rect(64, 78, 4, 4, 1, BEZEL))
TOWER = (rect(30, 8, 68, 112, 6), path("M36 8 V22 M92 8 V22 M36 106 V120 M92 106 V120", "none"),
         rect(38, 26, 52, 76, 3, "none"),
         path("M46 36 H82 M46 46 H82 M46 56 H82 M46 66 H82 M46 76 H82 M46 86 H82", "none"))
CYLINDER = (path("M40 20 V104 A24 8 0 0 0 88 104 V20 Z"), ellipse(64, 20, 24, 8),
            ellipse(64, 20, 14, 4.5, BEZEL))
RACK = (rect(8, 48, 112, 32, 3), rect(14, 54, 22, 20, 2, "none"), rect(40, 54, 22, 20, 2, "none"),
        rect(66, 54, 22, 20, 2, "none"), circle(104, 64, 3, BEZEL))


def laptop(base, notch=False, bezel=SCREEN):
    """A laptop seen from the front with its lid open; `base` is the outline
    of its lower half, which sets how thick the machine looks."""
    shapes = [path(base), rect(20, 24, 88, 62, 5), rect(24, 28, 80, 54, 2, bezel)]
    if bezel != SCREEN:
        shapes.append(rect(28, 32, 72, 46, 1, SCREEN))
    if notch:
        shapes.append(path("M58 28 H70 V31 Q70 33 68 33 H60 Q58 33 58 31 Z", BEZEL))
    return tuple(shapes)


LAPTOP_AIR = laptop("M6 86 H122 L118 91 H10 Z")
LAPTOP_NEO = laptop("M8 86 H120 Q120 93 113 93 H15 Q8 93 8 86 Z")
LAPTOP_THIN = laptop("M8 86 H120 L117 92 H11 Z")
LAPTOP_CLASSIC = laptop("M10 86 H118 V95 Q118 97 116 97 H12 Q10 97 10 95 Z", bezel=BEZEL)
LAPTOP_PRO_CLASSIC = laptop("M8 86 H120 L118 95 H10 Z", bezel=BEZEL)
LAPTOP_PRO = laptop("M8 86 H120 V92 Q120 95 117 95 H11 Q8 95 8 92 Z", notch=True, bezel=BEZEL)

KIND_PICTURES = {
    "NearbyUnknownMac": ("silver", UNKNOWN_MAC),
    "NearbyIMacClassic": ("silver", IMAC_CLASSIC),
    "NearbyIMac": ("silver", IMAC),
    "NearbyMacMini": ("silver", MINI),
    "NearbyMacMiniCompact": ("silver", MINI_COMPACT),
    "NearbyMacStudio": ("silver", STUDIO),
    "NearbyMacPro": ("silver", TOWER),
    "NearbyMacProCylinder": ("black", CYLINDER),
    "NearbyMacBookAir": ("silver", LAPTOP_AIR),
    "NearbyMacBookNeo": ("silver", LAPTOP_NEO),
    "NearbyMacBookProClassic": ("silver", LAPTOP_PRO_CLASSIC),
    "NearbyMacBookPro": ("spacegray", LAPTOP_PRO),
}
# The palette pictures that come in every variant colour (silver is the plain name).
PALETTES = {"NearbyIMac": IMAC, "NearbyMacBookNeo": LAPTOP_NEO}

# Catalog artwork names (after "NearbyCoreTypes", lower case) by their start:
# the first that matches gives the shape and the usual colour.
CATALOG_SHAPES = [
    ("xserve", RACK, "silver"),
    ("macpro2019rackmount", RACK, "silver"),
    ("macpro", TOWER, "silver"),
    ("powermac", TOWER, "silver"),
    ("macmini", MINI, "silver"),
    ("emac", CRT, "white"),
    ("imacg4", LAMP, "white"),
    ("imacg5", IMAC_CLASSIC, "white"),
    ("imacisight", IMAC_CLASSIC, "white"),
    ("imac", IMAC_CLASSIC, "silver"),
    ("macbookair", LAPTOP_AIR, "silver"),
    ("macbookpro", LAPTOP_PRO_CLASSIC, "silver"),
    ("macbookretina", LAPTOP_THIN, "silver"),
    ("macbookunibodyplastic", LAPTOP_CLASSIC, "white"),
    ("macbookunibody", LAPTOP_CLASSIC, "silver"),
    ("macbookblack", LAPTOP_CLASSIC, "black"),
    ("macbookwhite", LAPTOP_CLASSIC, "white"),
    ("powerbookg4titanium", LAPTOP_CLASSIC, "titanium"),
    ("powerbook", LAPTOP_CLASSIC, "silver"),
    ("ibook", LAPTOP_CLASSIC, "white"),
]
# A finish named in the artwork name wins over the shape's usual colour.
CATALOG_FINISHES = ["rosegold", "gold", "spacegray", "silver"]


def catalog_names():
    text = CATALOG.read_text()
    table = re.search(r"artworkNameEntries\{\{(.*?)\}\};", text, re.S)
    if not table:
        sys.exit(f"no artwork name table in {CATALOG.relative_to(ROOT)}")
    return sorted(set(re.findall(r'\{"[^"]*",\s*"([^"]+)"\}', table.group(1))))


def catalog_picture(name):
    rest = name[len(CATALOG_PREFIX):].lower() if name.startswith(CATALOG_PREFIX) else None
    for start, shapes, color in CATALOG_SHAPES:
        if rest is not None and rest.startswith(start):
            finish = next((finish for finish in CATALOG_FINISHES if finish in rest), color)
            return picture(finish, *shapes)
    sys.exit(f"no shape for the catalog artwork name {name}")


def pictures():
    for name, (color, shapes) in KIND_PICTURES.items():
        yield name, picture(color, *shapes)
    for base, shapes in PALETTES.items():
        for color in VARIANT_COLORS[1:]:
            yield base + color.capitalize(), picture(color, *shapes)
    for name in catalog_names():
        yield name, catalog_picture(name)


# --- artwork (48-unit square unless given; accent lines) ----------------------
#
# Lines in the accent colour with faint accent fills behind them, so the same
# drawing reads in colour and, by its coverage alone, as a template.

INK = "#297ae9"
ALERT = "#e5484d"
SOFT = f'fill="{INK}" fill-opacity="0.18"'


def number(value):
    return "%g" % round(value, 2)


def dot(x, y, r=4):
    return f'<circle cx="{x}" cy="{y}" r="{r}" fill="{INK}" stroke="none"/>'


def ring(x, y, r):
    return f'<circle cx="{x}" cy="{y}" r="{r}" stroke-width="2"/>'


def arrow_head(x, y, angle, head):
    """Path data of an open head with its tip at (x, y), pointing along `angle` (radians)."""
    (ax, ay), (bx, by) = [(x - head * math.cos(angle + turn), y - head * math.sin(angle + turn))
                          for turn in (0.7, -0.7)]
    return f"M{number(ax)} {number(ay)} L{number(x)} {number(y)} L{number(bx)} {number(by)}"


def arrow(x1, y1, x2, y2, head=5):
    """A line from (x1, y1) with an open head at (x2, y2)."""
    return f'<path d="M{x1} {y1} L{x2} {y2} {arrow_head(x2, y2, math.atan2(y2 - y1, x2 - x1), head)}"/>'


def slash(color=ALERT):
    return f'<path d="M8 8 L40 40" stroke="{color}"/>'


def clock_badge(cx=36, cy=36, r=9):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}"/><path d="M{cx} {cy - 5} V{cy} L{cx + 3.5} {cy + 2}" stroke-width="2"/>'


def chain(transform):
    return (f'<g transform="{transform}"><rect x="4" y="19" width="22" height="10" rx="5"/>'
            f'<rect x="22" y="19" width="22" height="10" rx="5"/></g>')


def pad(*parts):
    """A touch surface with the gesture's fingers and motions on it."""
    return f'<rect x="3" y="3" width="42" height="42" rx="8" stroke-width="2" {SOFT}/>' + "".join(parts)


ARTWORK = {
    "nearby": f'<rect x="9" y="20" width="30" height="18" rx="2" {SOFT}/><path d="M5 42 H43"/>'
              '<path d="M17 12 A10 10 0 0 1 31 12 M20.5 15.5 A5 5 0 0 1 27.5 15.5"/>',
    "quick.connect": f'<circle cx="24" cy="24" r="19" {SOFT}/>'
                     f'<path d="M26 9 L15 27 H23 L21 39 L33 20 H25 Z" fill="{INK}" stroke-width="2"/>',
    "laptopcomputer.badge.clock": f'<rect x="4" y="8" width="28" height="19" rx="2" {SOFT}/><path d="M2 31 H25"/>'
                                  + clock_badge(),
    "recent.link.badge.clock": chain("rotate(-45 20 20) translate(-4 -4)") + clock_badge(),
    "link.slash": chain("rotate(-45 24 24)") + slash(),
    "no-local-network access": f'<rect x="17" y="5" width="14" height="10" rx="2" {SOFT}/>'
                               f'<rect x="5" y="33" width="14" height="10" rx="2" {SOFT}/>'
                               f'<rect x="29" y="33" width="14" height="10" rx="2" {SOFT}/>'
                               '<path d="M24 15 V24 M12 33 V24 H36 V33"/>' + slash(),
    "ctrl.alt.delete": f'<g stroke-width="2"><rect x="2" y="14" width="13" height="20" rx="3" {SOFT}/>'
                       f'<rect x="17.5" y="14" width="13" height="20" rx="3" {SOFT}/>'
                       f'<rect x="33" y="14" width="13" height="20" rx="3" {SOFT}/>'
                       '<path d="M5.5 26 L8.5 21.5 L11.5 26 M20.5 21 H23 L26 27 H28 M25 21 H28 '
                       'M35.5 24 L38 21 H43.5 V27 H38 Z"/></g>',
    "f1.badge.arrow": f'<rect x="3" y="3" width="27" height="27" rx="5" {SOFT}/>'
                      '<path d="M10 23 V11 H16 M10 17 H15 M20 13 L23 11 V23" stroke-width="2.5"/>'
                      '<circle cx="37" cy="37" r="8.5"/>' + arrow(32.5, 37, 41.5, 37, 3.5),
    "send.password": f'<rect x="3" y="14" width="28" height="20" rx="5" {SOFT}/>'
                     + dot(10, 24, 2.2) + dot(17, 24, 2.2) + dot(24, 24, 2.2) + arrow(35, 24, 45, 24),
    "shortcuts.commands": f'<rect x="3" y="12" width="42" height="24" rx="4" {SOFT}/>'
                          '<path d="M9 19 H11 M16 19 H18 M23 19 H25 M30 19 H32 M37 19 H39 M12 25 H14 M19 25 H21 '
                          'M26 25 H28 M33 25 H35 M15 30.5 H33" stroke-width="2.5"/>',
    "macwindow.close": f'<rect x="4" y="8" width="40" height="32" rx="4" {SOFT}/><path d="M4 16 H44"/>'
                       f'<path d="M19 22 L29 32 M29 22 L19 32" stroke="{ALERT}"/>',
    "macwindow.quit": f'<rect x="4" y="8" width="40" height="32" rx="4" {SOFT}/><path d="M4 16 H44"/>'
                      f'<path d="M20 23.5 A7 7 0 1 0 28 23.5 M24 20 V27" stroke="{ALERT}"/>',
    "arrow.up.arrow.down.circle.slash": f'<circle cx="24" cy="24" r="19" {SOFT}/>' + arrow(18, 33, 18, 15)
                                        + arrow(30, 15, 30, 33) + slash(),
    "backslash": f'<rect x="8" y="8" width="32" height="32" rx="6" {SOFT}/><path d="M19 15 L29 33"/>',
    "settings-address": f'<circle cx="24" cy="24" r="18" {SOFT}/><ellipse cx="24" cy="24" rx="8" ry="18"/>'
                        '<path d="M6 24 H42 M9 15 H39 M9 33 H39" stroke-width="2"/>',
    "settings-auth-method": f'<path d="M24 5 L40 11 V23 C40 33 33 40 24 44 C15 40 8 33 8 23 V11 Z" {SOFT}/>'
                            '<circle cx="24" cy="21" r="4"/><path d="M24 25 V32"/>',
    "settings-group": f'<path d="M5 12 A3 3 0 0 1 8 9 H19 L23 14 H40 A3 3 0 0 1 43 17 V37 A3 3 0 0 1 40 40 H8 '
                      f'A3 3 0 0 1 5 37 Z" {SOFT}/><path d="M5 19 H43"/>',
    "settings-host": f'<rect x="4" y="8" width="40" height="26" rx="3" {SOFT}/><path d="M24 34 V40 M16 40 H32"/>',
    "settings-name": f'<rect x="4" y="10" width="40" height="28" rx="4" {SOFT}/><circle cx="15" cy="21" r="4"/>'
                     '<path d="M8 32 C8 28 11 26.5 15 26.5 C19 26.5 22 28 22 32 M27 20 H39 M27 27 H36"/>',
    "settings-operating-system": f'<path d="M24 6 L42 15 L24 24 L6 15 Z" {SOFT}/>'
                                 '<path d="M6 24 L24 33 L42 24 M6 33 L24 42 L42 33"/>',
    "settings-password": f'<circle cx="14" cy="24" r="8" {SOFT}/><path d="M22 24 H43 M37 24 V31 M43 24 V29"/>',
    "settings-port": f'<rect x="5" y="9" width="38" height="30" rx="4" {SOFT}/>'
                     '<path d="M15 32 V22 H19 V18 H29 V22 H33 V32 Z"/>',
    "settings-username": f'<circle cx="24" cy="16" r="8" {SOFT}/><path d="M8 42 C8 32 15 27 24 27 C33 27 40 32 '
                         '40 42"/>',
    "screens-single-click": pad(ring(24, 24, 10), dot(24, 24)),
    "screens-double-click": pad(ring(24, 24, 10), ring(24, 24, 15), dot(24, 24)),
    "screens-secondary-click": pad('<ellipse cx="24" cy="24" rx="14" ry="9" stroke-width="2"/>', dot(19, 24),
                                   dot(29, 24)),
    "screens-tap-move": pad(dot(14, 34), arrow(19, 29, 35, 13)),
    "screens-two-finger-scroll": pad(dot(18, 33), dot(30, 33), arrow(18, 26, 18, 10), arrow(30, 26, 30, 10)),
    "screens-pinch-zoom": pad(dot(18, 30), dot(30, 18), arrow(14, 34, 9, 39), arrow(34, 14, 39, 9)),
    "screens-3-fingers": pad(dot(13, 24), dot(24, 24), dot(35, 24)),
    "screens-3-fingers-middle": pad('<ellipse cx="24" cy="24" rx="17" ry="9" stroke-width="2"/>', dot(13, 24),
                                    dot(24, 24), dot(35, 24)),
    "screens-edge-swipe": pad('<path d="M40 12 V36" stroke-width="4"/>', dot(33, 24), arrow(28, 24, 10, 24)),
    "screens-edge-swipe-hotcorners": pad('<path d="M6 16 V10 A4 4 0 0 1 10 6 H16 M32 42 H38 A4 4 0 0 0 42 38 '
                                         'V32" stroke-width="4"/>', dot(30, 30), arrow(26, 26, 13, 13)),
    "screens-middle-drag": pad(dot(10, 36, 3), dot(18, 36, 3), dot(26, 36, 3), arrow(22, 27, 37, 12)),
    "screens-right-drag": pad(dot(12, 36), dot(21, 36), arrow(22, 27, 37, 12)),
    "mobile-drag": f'<rect x="13" y="3" width="22" height="42" rx="5" {SOFT}/><path d="M21 7.5 H27" '
                   'stroke-width="2"/>' + dot(24, 34) + arrow(24, 28, 24, 12),
    "screens-two-fingers-double-tap": pad('<ellipse cx="24" cy="24" rx="12" ry="8" stroke-width="2"/>'
                                          '<ellipse cx="24" cy="24" rx="17" ry="12" stroke-width="2"/>',
                                          dot(19, 24), dot(29, 24)),
    "wn_carousel": f'<rect x="18" y="3" width="28" height="27" rx="4" {SOFT}/>'
                   '<rect x="3" y="8" width="10" height="17" rx="3" stroke-width="2"/>'
                   '<rect x="51" y="8" width="10" height="17" rx="3" stroke-width="2"/>'
                   + dot(25, 36, 1.75) + dot(32, 36, 2.25) + dot(39, 36, 1.75),
}
# Width and height of the artwork that is not square.
ARTWORK_SIZES = {"wn_carousel": (64, 40)}


def artwork_names():
    text = ARTWORK_NAMES.read_text()
    table = re.search(r"vantelyArtworkRawValues\{(.*?)\};", text, re.S)
    if not table:
        sys.exit(f"no raw value table in {ARTWORK_NAMES.relative_to(ROOT)}")
    return re.findall(r'"([^"]+)"', table.group(1))


def artworks():
    names = artwork_names()
    unknown = sorted(set(names) - set(ARTWORK))
    unused = sorted(set(ARTWORK) - set(names))
    if unknown or unused:
        sys.exit(f"artwork without a drawing: {unknown}; drawings without an artwork: {unused}")
    for name in names:
        width, height = ARTWORK_SIZES.get(name, (48, 48))
        yield name, svg(width, f'<g fill="none" stroke="{INK}" stroke-width="3" stroke-linecap="round" '
                               f'stroke-linejoin="round">\n{ARTWORK[name]}\n</g>\n', height=height)


# A desktop picture behind a miniature window: sky, sun and two hills, 16:10.
DESKTOP_PLACEHOLDER = svg(160, '<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
                               '<stop offset="0" stop-color="#2a4f9e"/><stop offset="1" stop-color="#f0a868"/>'
                               '</linearGradient></defs>\n<rect width="160" height="100" fill="url(#sky)"/>\n'
                               '<circle cx="118" cy="58" r="14" fill="#ffd38a"/>\n'
                               '<path d="M0 70 Q40 48 86 66 T160 62 V100 H0 Z" fill="#c0612f"/>\n'
                               '<path d="M0 84 Q52 66 104 82 T160 80 V100 H0 Z" fill="#7a3322"/>\n', height=100)


# --- symbols (24-unit square, black strokes) --------------------------------
#
# Lines are 1.5 wide with round ends; the interface keeps only a drawing's
# coverage, so a mark inside a filled shape is a hole in it (even-odd), never
# a white line. Dots are small filled discs.

STROKE = 1.5


def point(cx, cy, r, degrees):
    """The point `degrees` clockwise from straight up on a circle."""
    turn = math.radians(degrees)
    return cx + r * math.sin(turn), cy - r * math.cos(turn)


def arc(cx, cy, r, start, end):
    """Path data of the arc from `start` clockwise to `end` (degrees from straight up)."""
    (x0, y0), (x1, y1) = point(cx, cy, r, start), point(cx, cy, r, end)
    large = 1 if end - start > 180 else 0
    return f"M{number(x0)} {number(y0)} A{number(r)} {number(r)} 0 {large} 1 {number(x1)} {number(y1)}"


def spot(x, y, r=1):
    """A dot, filled, so it reads at the smallest sizes."""
    return f'<circle cx="{number(x)}" cy="{number(y)}" r="{number(r)}" fill="#000" stroke="none"/>'


def line(points):
    return '<path d="M' + " L".join(f"{number(x)} {number(y)}" for x, y in points) + '"/>'


def line_outline(points, width):
    """Path data of the outline of a round-ended, round-jointed line through
    `points` of two or more segments, to cut out of a filled shape."""
    h = width / 2
    arcs = f"A{number(h)} {number(h)} 0 0 1"

    def side(points):
        # Offset to the left of the walk; the outer side of a bend gets a rounded corner.
        directions = []
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            length = math.hypot(x1 - x0, y1 - y0)
            directions.append(((x1 - x0) / length, (y1 - y0) / length))
        normals = [(dy * h, -dx * h) for dx, dy in directions]
        d = [f"{number(points[0][0] + normals[0][0])} {number(points[0][1] + normals[0][1])}"]
        for i in range(1, len(points) - 1):
            (x, y), (n1, n2) = points[i], (normals[i - 1], normals[i])
            (d1x, d1y), (d2x, d2y) = directions[i - 1], directions[i]
            if n1[0] * d2x + n1[1] * d2y < 0:
                d.append(f"L{number(x + n1[0])} {number(y + n1[1])} {arcs} {number(x + n2[0])} {number(y + n2[1])}")
            else:
                # Inner side: where the two offset edges cross.
                t = ((n2[0] - n1[0]) * d2y - (n2[1] - n1[1]) * d2x) / (d1x * d2y - d1y * d2x)
                d.append(f"L{number(x + n1[0] + t * d1x)} {number(y + n1[1] + t * d1y)}")
        (x, y), (nx, ny) = points[-1], normals[-1]
        d.append(f"L{number(x + nx)} {number(y + ny)} {arcs} {number(x - nx)} {number(y - ny)}")
        return " ".join(d)

    # The way back starts where the far end's cap ended.
    forward, back = side(points), side(points[::-1])
    return f"M{forward} {back.split(' ', 2)[2]} Z"


def filled_disc(hole):
    """A disc with the path `hole` cut out of it (even-odd), so a tint leaves the mark clear."""
    return (f'<path fill="#000" stroke="none" fill-rule="evenodd" d="M12 2 A10 10 0 1 1 12 22 '
            f'A10 10 0 1 1 12 2 Z {hole}"/>')


def circled(*marks):
    """A ring whose outer edge meets the filled discs' edge, around `marks`."""
    return f'<circle cx="12" cy="12" r="{number(10 - STROKE / 2)}"/>' + "".join(marks)


def scaled(body, factor, origin):
    """`body` shrunk by `factor` with `origin` moved to the centre, its lines as wide as the others."""
    x, y = origin
    return (f'<g transform="translate({number(12 - factor * x)} {number(12 - factor * y)}) scale({number(factor)})" '
            f'stroke-width="{number(STROKE / factor)}">{body}</g>')


def tick(cx, cy, size):
    """The points of a tick `size` wide around (cx, cy)."""
    return [(cx + size * x, cy + size * y) for x, y in ((-0.45, 0.02), (-0.14, 0.33), (0.45, -0.36))]


def clockwise(r, head):
    """An arc most of the way round with a head at its top, turning clockwise; set
    low enough that the head's upper wing and the arc's foot stand even about the centre."""
    cy = 12 + head * math.sin(0.7) / 2
    return f'<path d="{arc(12, cy, r, 50, 360)} {arrow_head(*point(12, cy, r, 360), 0, head)}"/>'


def star(cx, cy, r):
    """A four-pointed star, its sides curving in towards the centre."""
    tips = [point(cx, cy, r, degrees) for degrees in (0, 90, 180, 270, 0)]
    return ('<path d="M' + f"{number(tips[0][0])} {number(tips[0][1])}"
            + "".join(f" Q{number(cx)} {number(cy)} {number(x)} {number(y)}" for x, y in tips[1:]) + ' Z"/>')


def slider(y, knob):
    """A track across at height `y` with a ring for its knob at `knob`."""
    return f'<path d="M3 {y} H{knob - 2} M{knob + 2} {y} H21"/><circle cx="{knob}" cy="{y}" r="2"/>'


def dotted(a, b, gap):
    """A dotted line from `a` to `b`, stopping `gap` short of each, with a dot at both ends."""
    (x0, y0), (x1, y1) = a, b
    length = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length * gap, (y1 - y0) / length * gap
    spacing = (length - 2 * gap) / round((length - 2 * gap) / 2.75)
    # Round-capped dashes next to nothing long make the dots; Qt draws no dash of length zero.
    return (f'<path d="M{number(x0 + ux)} {number(y0 + uy)} L{number(x1 - ux)} {number(y1 - uy)}" '
            f'stroke-dasharray="0.01 {number(spacing - 0.01)}"/>')


def wave(left, right, amplitudes):
    """A wave across from `left` to `right`, one half-wave for each of `amplitudes` (alternating up and down)."""
    width = (right - left) / len(amplitudes)
    points = []
    for i, amplitude in enumerate(amplitudes):
        for step in range(8):
            t = step / 8
            points.append((left + (i + t) * width, 12 - (-1) ** i * amplitude * math.sin(math.pi * t)))
    return line(points + [(right, 12)])


def gear(teeth, inner, outer):
    """A cog's outline centred in the box: `teeth` flat-topped teeth reaching
    out to `outer` from a rim at `inner`, with a round hole in the middle."""
    points = []
    step = 360 / teeth
    for i in range(teeth):
        centre = i * step
        for radius, offset in ((inner, -step * 0.36), (outer, -step * 0.2), (outer, step * 0.2), (inner, step * 0.36)):
            points.append(point(12, 12, radius, centre + offset))
    outline = "M" + " L".join(f"{number(x)} {number(y)}" for x, y in points) + " Z"
    return f'<path d="{outline}"/><circle cx="12" cy="12" r="3"/>'


SHIELD = "M12 2.25 L19.5 5 V11 C19.5 15.75 16.5 19.25 12 21.75 C7.5 19.25 4.5 15.75 4.5 11 V5 Z"


def hand(tops, width):
    """An open palm, thumb out to the left and a finger `width` wide up to each of
    `tops` (where its round tip starts), centred in the box. Fewer, wider fingers
    keep their gaps open when the hand is drawn small."""
    r = width / 2
    right = len(tops) * width
    dx, dy = 12 - (right - 4.25) / 2, 12 - (min(tops) - r + 21.5) / 2

    def at(x, y):
        return f"{number(x + dx)} {number(y + dy)}"

    d = [f"M{at(i * width, 13.1 if i == 0 else 12)} V{number(top + dy)} A{number(r)} {number(r)} 0 0 1 "
         f"{at((i + 1) * width, top)} V{number((15 if i == len(tops) - 1 else 12) + dy)}" for i, top in enumerate(tops)]
    wrist = right * 0.55
    d.append(f"C{at(right, 19)} {at(right - 2.5, 21.5)} {at(wrist, 21.5)} C{at(wrist - 2.5, 21.5)} {at(0.5, 19.75)} "
             f"{at(-1, 17.5)} L{at(-3.94, 12.92)} A1.5 1.5 0 0 1 {at(-1.56, 11.09)} L{at(0, 13.1)}")
    return f'<path d="{" ".join(d)}"/>'


SYMBOLS = {
    "desktopcomputer": '<rect x="2" y="3" width="20" height="14" rx="2"/><path d="M2 13.5 H22 M10 17 L9.5 21 '
                       'M14 17 L14.5 21 M7.5 21 H16.5"/>',
    "display": '<rect x="2" y="3" width="20" height="14" rx="1.5"/><path d="M12 17 V21 M8 21 H16"/>',
    "laptopcomputer": '<rect x="4" y="5" width="16" height="11.5" rx="1.5"/><path d="M1.5 19 H22.5"/>',
    # A tablet with a phone beside it at the right.
    "ipad.and.iphone": '<rect x="2.5" y="3" width="12.5" height="17" rx="2"/><path d="M7.75 17.25 H9.75"/>'
                       '<rect x="17" y="8.5" width="5" height="11.5" rx="1.25"/>',
    "ipad": '<rect x="4" y="2" width="16" height="20" rx="2.5"/><path d="M10.5 19.5 H13.5"/>',
    "iphone": '<rect x="6.5" y="1.5" width="11" height="21" rx="2.5"/><path d="M10.5 4.25 H13.5"/>',
    "server.rack": '<rect x="2.5" y="3" width="19" height="5" rx="1"/><rect x="2.5" y="9.5" width="19" height="5" '
                   'rx="1"/><rect x="2.5" y="16" width="19" height="5" rx="1"/><path d="M5.5 5.5 H7 M5.5 12 H7 '
                   'M5.5 18.5 H7"/>',
    "pc": '<rect x="6" y="2" width="12" height="20" rx="1.5"/><path d="M9 6 H15 M9 9 H15"/>'
          '<circle cx="12" cy="17" r="1.25"/>',
    "cpu": '<rect x="6" y="6" width="12" height="12" rx="1.5"/><rect x="9.5" y="9.5" width="5" height="5" rx="0.5"/>'
           '<path d="M9 2.5 V6 M12 2.5 V6 M15 2.5 V6 M9 18 V21.5 M12 18 V21.5 M15 18 V21.5 M2.5 9 H6 M2.5 12 H6 '
           'M2.5 15 H6 M18 9 H21.5 M18 12 H21.5 M18 15 H21.5"/>',
    "rectangle.on.rectangle": '<path d="M7 7.5 V5 A2 2 0 0 1 9 3 H19 A2 2 0 0 1 21 5 V12.5 A2 2 0 0 1 19 14.5 H17"/>'
                              '<rect x="3" y="7.5" width="14" height="13" rx="2"/>',
    "macmini": '<rect x="2" y="8.5" width="20" height="7" rx="2"/><path d="M17.5 12 H19"/>',
    "macstudio": '<rect x="4" y="5" width="16" height="14" rx="2.5"/><path d="M4 8.5 H20 M7.5 15.5 H9.5 '
                 'M11.5 15.5 H12.5"/>',
    "macpro.gen2": '<ellipse cx="12" cy="4.5" rx="6" ry="2"/><path d="M6 4.5 V19.5 A6 2 0 0 0 18 19.5 V4.5"/>'
                   '<ellipse cx="12" cy="4.5" rx="3" ry="0.75"/>',
    "xmark.circle.fill": filled_disc("M9.1 16.45 L12 13.56 L14.9 16.45 L16.45 14.9 L13.56 12 L16.45 9.1 "
                                     "L14.9 7.55 L12 10.44 L9.1 7.55 L7.55 9.1 L10.44 12 L7.55 14.9 Z"),
    "chevron.forward": '<path d="M9 4.5 L16.5 12 L9 19.5"/>',
    "chevron.up.chevron.down": '<path d="M7.5 9 L12 4.5 L16.5 9 M7.5 15 L12 19.5 L16.5 15"/>',
    "cursorarrow": '<path fill="#000" d="M4 3 V19.5 L8 15.7 L10.6 21.5 L13 20.4 L10.5 14.7 H15.5 Z"/>',
    "laptopcomputer.and.ipad": '<rect x="3.25" y="6.5" width="10" height="8" rx="1.25"/><path d="M2 17 H14.5"/>'
                               '<rect x="16.5" y="7.5" width="5.5" height="10.5" rx="1.5"/>',
    "clock": circled('<path d="M12 6.5 V12 L15.5 14"/>'),
    "pause.circle": circled('<path d="M9.75 8.5 V15.5 M14.25 8.5 V15.5"/>'),
    "checkmark.circle": circled(line(tick(12, 12, 10))),
    "checkmark.circle.fill": filled_disc(line_outline(tick(12, 12, 10), 2)),
    "arrow.clockwise.circle": circled(clockwise(5, 2.5)),
    "arrow.down.circle": circled(arrow(12, 6.5, 12, 17, 4)),
    "exclamationmark.circle": circled('<path d="M12 7 V13"/>', spot(12, 16.5)),
    "questionmark.circle": circled('<path d="M9.25 9.5 A2.75 2.75 0 1 1 13.4 11.9 Q12 12.75 12 14"/>',
                                   spot(12, 17)),
    "info.circle": circled('<path d="M12 11 V16.5"/>', spot(12, 7.75)),
    "eye": '<path d="M2 12 C5.5 5.5 18.5 5.5 22 12 C18.5 18.5 5.5 18.5 2 12 Z"/><circle cx="12" cy="12" r="3.25"/>'
           + spot(12, 12, 1.25),
    "hand.raised": hand((6, 4.5, 5.5, 8), 3.5),
    "hand.raised.circle": circled(scaled(hand((5.5, 4.5, 6.5), 4), 0.7, (12, 12))),
    "lock.shield": f'<path d="{SHIELD}"/><rect x="9" y="11" width="6" height="5" rx="1"/>'
                   '<path d="M10.25 11 V9.5 A1.75 1.75 0 0 1 13.75 9.5 V11"/>',
    "checkmark.shield": f'<path d="{SHIELD}"/>' + line(tick(12, 11.5, 8)),
    # The outlined shield filled, its tick cut out.
    "checkmark.shield.fill": f'<path d="{SHIELD}"/><path fill="#000" stroke="none" fill-rule="evenodd" '
                             f'd="{SHIELD} {line_outline(tick(12, 11.5, 8), 2)}"/>',
    # The wrench's open jaw up to the right; the screwdriver's handle down to the right.
    "wrench.and.screwdriver": '<path transform="rotate(-45 12 12)" d="M3 10.5 H13.26 A4.5 4.5 0 0 1 21.74 10.5 '
                              'H18.5 V13.5 H21.74 A4.5 4.5 0 0 1 13.26 13.5 H3 A1.5 1.5 0 0 1 3 10.5 Z"/>'
                              '<g transform="rotate(45 12 12)"><path d="M2.5 12 H13"/>'
                              '<rect x="13" y="10" width="8.5" height="4" rx="1.5"/></g>',
    "gearshape": gear(8, 7.25, 9.75),
    "point.3.connected.trianglepath.dotted": "".join(dotted(a, b, 3.25) + spot(*a, 2.25) for a, b in (
        ((12, 4.75), (4, 19.25)), ((4, 19.25), (20, 19.25)), ((20, 19.25), (12, 4.75)))),
    "cloud": '<path d="M6.75 18.5 A3.75 3.75 0 0 1 6.03 11.07 A5.25 5.25 0 0 1 16.4 9.5 A4.5 4.5 0 0 1 16.5 18.5 Z"/>',
    "network": circled('<ellipse cx="12" cy="12" rx="4" ry="9.25"/><path d="M2.75 12 H21.25 M4 7.5 H20 M4 16.5 H20"/>'),
    "wifi": '<path d="' + " ".join(arc(12, 17.75, r, -45, 45) for r in (4, 8, 12)) + '"/>' + spot(12, 17.75, 1.5),
    "link": scaled(chain("rotate(-45 24 24)"), 0.5, (24, 24)),
    # The link drawn smaller towards the top left, a plus below it to the right.
    "link.badge.plus": scaled(chain("rotate(-45 24 24)"), 0.42, (28.75, 28.75))
                       + '<path d="M18.25 14.25 V21.75 M14.5 18 H22"/>',
    "plus": '<path d="M12 4.5 V19.5 M4.5 12 H19.5"/>',
    "xmark": '<path d="M6 6 L18 18 M18 6 L6 18"/>',
    "ellipsis": spot(5.5, 12, 1.6) + spot(12, 12, 1.6) + spot(18.5, 12, 1.6),
    "stethoscope": '<path d="M5 4 V9.5 A3 3 0 0 0 11 9.5 V4 M8 12.5 V15.5 A4.5 4.5 0 0 0 17 15.5 V14"/>'
                   '<circle cx="17" cy="11.5" r="2.5"/>' + spot(5, 4) + spot(11, 4),
    "speedometer": f'<path d="{arc(12, 14, 9, -120, 120)}"/>' + line([(12, 14), point(12, 14, 6, 40)])
                   + spot(12, 14, 1.75),
    "waveform.path": wave(2.5, 21.5, (4, 8, 8, 4)),
    "slider.horizontal.3": slider(6, 15) + slider(12, 8) + slider(18, 13),
    "arrow.clockwise": clockwise(8, 3.5),
    "chart.bar": '<rect x="3.5" y="13" width="4" height="7.5" rx="1"/><rect x="10" y="8.5" width="4" height="12" '
                 'rx="1"/><rect x="16.5" y="3.5" width="4" height="17" rx="1"/>',
    "arrow.up.arrow.down": arrow(8, 19.5, 8, 4.5, 4) + arrow(16, 4.5, 16, 19.5, 4),
    "sparkles": star(10.25, 13.25, 8) + star(18.5, 5.25, 3.25) + star(19.5, 18.75, 2.5),
}


def symbols():
    for name, body in SYMBOLS.items():
        yield name, svg(24, f'<g fill="none" stroke="#000" stroke-width="{STROKE}" stroke-linecap="round" '
                            f'stroke-linejoin="round">{body}</g>\n')


def outputs():
    for name, text in pictures():
        yield BUNDLE / "images" / f"{name}.svg", text
    for name, text in artworks():
        yield BUNDLE / "images" / f"{name}.svg", text
    yield BUNDLE / "images" / "TigerDesktopPlaceholder.svg", DESKTOP_PLACEHOLDER
    for name, text in symbols():
        yield BUNDLE / "symbols" / f"{name}.svg", text


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit(__doc__)
    stale = []
    drawn = set()
    for path_, text in outputs():
        drawn.add(path_)
        data = text.encode()
        if path_.exists() and path_.read_bytes() == data:
            continue
        if check:
            stale.append(str(path_.relative_to(ROOT)))
        else:
            path_.parent.mkdir(parents=True, exist_ok=True)
            path_.write_bytes(data)
            print(f"wrote {path_.relative_to(ROOT)}")
    for leftover in sorted((BUNDLE / "images").glob(f"{PICTURE_PREFIX}*")):
        if leftover not in drawn:
            if check:
                stale.append(f"{leftover.relative_to(ROOT)} (not drawn)")
            else:
                leftover.unlink()
                print(f"removed {leftover.relative_to(ROOT)}")
    if stale:
        sys.exit("out of date: " + ", ".join(stale))


if __name__ == "__main__":
    main()
