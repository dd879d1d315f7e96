#!/usr/bin/python3
"""Draws the three payment-method logos into ui/img/pay/.

Each is our own simple mark, not the service's artwork: a coloured badge with
a short sign, then the method's name, all as outlines in Noto Sans SemiBold so
the image needs no font. The page shows them 28 pixels high on a white tile in
both themes, so the name is always dark.

Usage: make_pay_logos.py NODE_MODULES UI_IMG_DIR
The output is committed; run this again only to change the artwork.
"""

import os
import sys

from fontTools.ttLib import TTFont

from make_lockups import fmt, text_path

HEIGHT = 56
NAME_COLOUR = "#0B0D0C"
LOGOS = (
    # file, badge colour, sign in the badge, name
    ("usdt.svg", "#168F6A", "$", "USDT"),
    ("shamcash.svg", "#1F4E9C", "SC", "ShamCash"),
    ("syriatel.svg", "#C8102E", "SY", "Syriatel Cash"),
)


def width_of(font, text, size):
    cmap = font.getBestCmap()
    return sum(font["hmtx"][cmap[ord(c)]][0] for c in text) * size / font["head"].unitsPerEm


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_pay_logos.py NODE_MODULES UI_IMG_DIR\n")
        return 2
    font = TTFont(os.path.join(argv[1], "@fontsource/noto-sans/files/noto-sans-latin-600-normal.woff2"))
    cap = font["OS/2"].sCapHeight / font["head"].unitsPerEm
    out_dir = os.path.join(argv[2], "pay")
    os.makedirs(out_dir, exist_ok=True)
    for name, colour, sign, label in LOGOS:
        sign_size = 26 if len(sign) > 1 else 32
        sign_x = (HEIGHT - width_of(font, sign, sign_size)) / 2
        sign_y = (HEIGHT + cap * sign_size) / 2  # caps centred in the badge
        sign_d, _ = text_path(font, sign, sign_size, sign_x, sign_y)
        label_size = 30
        label_x = HEIGHT + 12
        label_d, end = text_path(font, label, label_size, label_x, (HEIGHT + cap * label_size) / 2)
        width = round(end + 2)
        svg = (
            f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {HEIGHT}" '
            f'width="{width}" height="{HEIGHT}" role="img" aria-label="{label}">'
            f'<rect width="{HEIGHT}" height="{HEIGHT}" rx="14" fill="{colour}"/>'
            f'<path fill="#FFFFFF" d="{sign_d}"/>'
            f'<path fill="{NAME_COLOUR}" d="{label_d}"/></svg>\n'
        )
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as out:
            out.write(svg)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
