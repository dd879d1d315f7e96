#!/usr/bin/python3
"""Draws the two lockups (mark and wordmark) into ui/img/.

The wordmark is "kavelstrom" set in Noto Sans SemiBold (the page's own face)
and turned into outlines, so the image needs no font. The mark is the loader's
arc and point on its 24-unit grid, scaled so that the point's top meets the
ascenders and the arc's foot sits on the baseline.

Usage: make_lockups.py NODE_MODULES UI_IMG_DIR
The output is committed; run this again only to change the artwork.
"""

import os
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

WORD = "kavelstrom"
VIEW_BOX = (-20, -788, 6010, 1048)  # font units: baseline at 0
COLOURS = {"lockup-ink.svg": "#0E0F0C", "lockup-stone.svg": "#F3F0E8"}

# Grid extents of the mark including the stroke's round caps and the point.
MARK_LEFT, MARK_TOP, MARK_RIGHT, MARK_BOTTOM = 2.5, 5.0, 21.5, 18.75
GAP = 0.2  # between the mark and the word, in units of the type size


def fmt(value):
    text = f"{value:.1f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def text_path(font, text, size, x0, y0=0.0):
    """SVG path data of `text` at `size`, its baseline starting at (x0, y0); also the end x."""
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    scale = size / font["head"].unitsPerEm
    pen = SVGPathPen(glyphs, ntos=fmt)
    x = x0
    for ch in text:
        name = cmap[ord(ch)]
        # Font outlines grow upwards, SVG downwards: flip about the baseline.
        glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, x, y0)))
        x += hmtx[name][0] * scale
    return pen.getCommands(), x


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_lockups.py NODE_MODULES UI_IMG_DIR\n")
        return 2
    font = TTFont(os.path.join(argv[1], "@fontsource/noto-sans/files/noto-sans-latin-600-normal.woff2"))
    left, top, width, height = VIEW_BOX
    margin = -left
    ascender = 0.76  # of the type size: the top of k, l and t
    advance = sum(font["hmtx"][font.getBestCmap()[ord(c)]][0] for c in WORD) / font["head"].unitsPerEm
    mark_w_per_size = ascender * (MARK_RIGHT - MARK_LEFT) / (MARK_BOTTOM - MARK_TOP)
    size = (width - 2 * margin) / (mark_w_per_size + GAP + advance)
    k = ascender * size / (MARK_BOTTOM - MARK_TOP)
    tx, ty = -MARK_LEFT * k, -MARK_BOTTOM * k
    commands, _ = text_path(font, WORD, size, (mark_w_per_size + GAP) * size)

    for name, colour in COLOURS.items():
        svg = (
            f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{left} {top} {width} {height}" '
            f'width="{width}" height="{height}" role="img" aria-label="kavelstrom">'
            f'<g transform="translate({fmt(tx)} {fmt(ty)}) scale({k:.4f})">'
            f'<path d="M3.75 17.5A10 10 0 0 1 13.75 7.5" fill="none" stroke="{colour}" '
            f'stroke-width="2.5" stroke-linecap="round"/>'
            f'<circle cx="19" cy="7.5" r="2.5" fill="{colour}"/></g>'
            f'<path fill="{colour}" d="{commands}"/></svg>\n'
        )
        with open(os.path.join(argv[2], name), "w", encoding="utf-8") as out:
            out.write(svg)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
