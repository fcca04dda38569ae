#!/usr/bin/env python3
"""Draws the interface bundle's device pictures and device symbols.

Writes into VantelyUI/Resources/Vantely_VantelyUI.bundle/:
  images/<name>.svg   a coloured outline of a device for every picture name a
                      device icon can ask for: the unknown Mac, each Mac
                      kind's picture, each palette in each colour, and each
                      artwork name of the device catalog
                      (VantelyClient/RemoteDeviceProfileCatalog.cpp);
  symbols/<name>.svg  the device symbols, black strokes on a clear ground in
                      a 24-unit square, so the interface can tint them.

A catalog name this script cannot place fails the run: teach it a shape.

Usage: generate-ui-artwork.py [--check]   (--check: fail when a file differs
or a device picture it does not draw is left in images/)
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUNDLE = ROOT / "VantelyUI" / "Resources" / "Vantely_VantelyUI.bundle"
CATALOG = ROOT / "VantelyClient" / "RemoteDeviceProfileCatalog.cpp"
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


def svg(size, body, attributes=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size} {size}" '
            f'width="{size}" height="{size}"{attributes}>\n{body}</svg>\n')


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


# --- symbols (24-unit square, black strokes) --------------------------------

SYMBOLS = {
    "desktopcomputer": '<rect x="2" y="3" width="20" height="14" rx="2"/><path d="M2 13.5 H22 M10 17 L9.5 21 '
                       'M14 17 L14.5 21 M7.5 21 H16.5"/>',
    "display": '<rect x="2" y="3" width="20" height="14" rx="1.5"/><path d="M12 17 V21 M8 21 H16"/>',
    "laptopcomputer": '<rect x="4" y="5" width="16" height="11.5" rx="1.5"/><path d="M1.5 19 H22.5"/>',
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
}


def symbols():
    for name, body in SYMBOLS.items():
        yield name, svg(24, f'<g fill="none" stroke="#000" stroke-width="1.5" stroke-linecap="round" '
                            f'stroke-linejoin="round">{body}</g>\n')


def outputs():
    for name, text in pictures():
        yield BUNDLE / "images" / f"{name}.svg", text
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
