#!/usr/bin/python3
"""Draws the standalone app's icon from the editor's artwork and writes it into
the source tree as Resources/icons/tolvek-N.png for N in SIZES (8-bit RGBA).

The icon is a switch panel of the editor's push buttons (their frame colours,
edge light and bevel) carrying the fluted knob of the editor (the outline of
pathData, from make_artwork.py) with its index line, and the button's lamp, lit,
above it. Each size is drawn on its own, at SUPERSAMPLE times its size, so
small sizes stay sharp.

Run from anywhere: /usr/bin/python3 tools/artwork/make_icon.py
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, PngImagePlugin

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_artwork as artwork  # noqa: E402

ICONS = os.path.join(artwork.RESOURCES, "icons")
SIZES = (32, 48, 64, 128, 256)
SUPERSAMPLE = 8
UNITS = 64.0                       # the drawing's own coordinates, 0..UNITS across

PANEL_RADIUS = 9.0
KNOB_CENTRE = (32.0, 37.0)
KNOB_SCALE = 0.52                  # pathData units to icon units
LAMP_CENTRE = (32.0, 10.5)
LAMP_RADIUS = 4.2


def flatten(pieces, steps=12):
    """The outline's cubic pieces as a list of points."""
    points = []
    for p0, c1, c2, p1 in pieces:
        for i in range(steps):
            t = i / steps
            u = 1.0 - t
            points.append(tuple(u * u * u * p0[k] + 3 * u * u * t * c1[k] + 3 * u * t * t * c2[k] + t * t * t * p1[k]
                                for k in range(2)))
    return points


def polygon_mask(points, size):
    """Supersampled coverage (0..1) of a polygon given in icon units."""
    scale = size * SUPERSAMPLE / UNITS
    mask = Image.new("L", (size * SUPERSAMPLE, size * SUPERSAMPLE), 0)
    ImageDraw.Draw(mask).polygon([(x * scale, y * scale) for x, y in points], fill=255)
    return np.asarray(mask, dtype=float) / 255.0


def draw(size):
    s = SUPERSAMPLE
    ys, xs = np.mgrid[0:size * s, 0:size * s]
    xs = (xs + 0.5) / s * UNITS / size
    ys = (ys + 0.5) / s * UNITS / size
    rgb = np.zeros(xs.shape + (3,))
    a = np.zeros(xs.shape)

    # Panel: the button frame's grey-green with its faint vertical shading and
    # an edge lit on the upper left.
    panel = artwork.coverage_rect(xs, ys, 1, 1, UNITS - 1, UNITS - 1, radius=PANEL_RADIUS)
    shade = (1.0 - ys / UNITS)[..., None]
    artwork.over(rgb, a, np.asarray((40, 46, 40), float) + shade * np.asarray((14, 16, 14), float), panel)
    edge = np.clip(panel - artwork.coverage_rect(xs, ys, 2.2, 2.2, UNITS - 2.2, UNITS - 2.2, radius=PANEL_RADIUS - 1.2), 0, 1)
    upper_left = (xs + ys) < UNITS
    artwork.over(rgb, a, (92, 102, 92), edge * upper_left * 0.8)
    artwork.over(rgb, a, (18, 21, 18), edge * (~upper_left) * 0.8)

    # Knob: the fluted outline, a soft shadow below it, light from the upper left.
    outline = [(KNOB_CENTRE[0] + x * KNOB_SCALE, KNOB_CENTRE[1] + y * KNOB_SCALE) for x, y in flatten(artwork.knob_outline())]
    shadow = polygon_mask([(x + 0.8, y + 1.4) for x, y in outline], size)
    artwork.over(rgb, a, (12, 14, 12), shadow * 0.6)
    knob = polygon_mask(outline, size)
    d = np.sqrt((xs - (KNOB_CENTRE[0] - 7)) ** 2 + (ys - (KNOB_CENTRE[1] - 8)) ** 2) / 30.0
    t = np.clip(d, 0.0, 1.0)[..., None]
    artwork.over(rgb, a, np.asarray((196, 198, 194), float) * (1 - t) + np.asarray((92, 96, 92), float) * t, knob)
    cap = artwork.coverage_disc(xs, ys, KNOB_CENTRE[0], KNOB_CENTRE[1], 12.5)
    artwork.over(rgb, a, np.asarray((150, 154, 150), float) * (1 - t) + np.asarray((104, 108, 104), float) * t, cap)
    index = artwork.coverage_rect(xs, ys, KNOB_CENTRE[0] - 1.3, KNOB_CENTRE[1] - 19.0, KNOB_CENTRE[0] + 1.3,
                                  KNOB_CENTRE[1] - 6.0, radius=1.2)
    artwork.over(rgb, a, (28, 30, 28), index)

    # Lamp: the buttons' lit lamp, in a dark bezel.
    artwork.over(rgb, a, (14, 16, 14), artwork.coverage_disc(xs, ys, LAMP_CENTRE[0], LAMP_CENTRE[1], LAMP_RADIUS + 1.4))
    artwork.lamp_layer(xs, ys, rgb, a, True, centre=LAMP_CENTRE, radius=LAMP_RADIUS)

    premul = (rgb * a[..., None]).reshape(size, s, size, s, 3).mean(axis=(1, 3))
    alpha = a.reshape(size, s, size, s).mean(axis=(1, 3))
    out = np.zeros((size, size, 4), dtype=np.uint8)
    out[..., :3] = np.clip(np.rint(premul / np.where(alpha > 0, alpha, 1.0)[..., None]), 0, 255)
    out[..., 3] = np.clip(np.rint(alpha * 255.0), 0, 255)
    out[out[..., 3] == 0, :3] = 0
    return out


def main():
    os.makedirs(ICONS, exist_ok=True)
    info = PngImagePlugin.PngInfo()
    info.add_text("Software", "tools/artwork/make_icon.py")
    for size in SIZES:
        path = os.path.join(ICONS, "tolvek-%d.png" % size)
        Image.fromarray(draw(size), "RGBA").save(path, format="PNG", optimize=True, pnginfo=info)
        print("%-20s %6d bytes" % (os.path.basename(path), os.path.getsize(path)))


if __name__ == "__main__":
    main()
