#!/usr/bin/python3
"""Builds the page's two faces from the font packages in node_modules.

"KV Sans" is the Latin cut of Noto Sans merged with the Arabic cut of Noto
Sans Arabic, one file per weight; "KV Mono" is IBM Plex Mono Regular. Both are
cut down to the code points the page needs and written as woff2.

Usage: build_fonts.py NODE_MODULES OUT_DIR
Prints one line per file: name, size in bytes, number of code points.
"""

import io
import os
import sys

from fontTools import subset
from fontTools.merge import Merger, Options as MergeOptions
from fontTools.ttLib import TTFont


def ranges(*items):
    points = set()
    for item in items:
        if isinstance(item, tuple):
            points.update(range(item[0], item[1] + 1))
        else:
            points.add(item)
    return points


# What the page writes: Latin-1, a few modifier letters, the Arabic blocks and
# their presentation forms, general punctuation (bidi controls included), and
# the odd symbol (euro, trade mark, minus).
SANS_POINTS = ranges(
    0x0000, 0x000D, (0x0020, 0x007E), (0x00A0, 0x00FF),
    0x0131, (0x0152, 0x0153), (0x02BB, 0x02BC), 0x02C6, 0x02DA, 0x02DC,
    (0x0600, 0x06FF), (0x0750, 0x077F), (0x08A0, 0x08FF),
    (0x2000, 0x2064), (0x2066, 0x206F),
    0x2074, 0x20AC, 0x2122, 0x2212, 0x2E41,
    (0xFB50, 0xFBC2), (0xFBD3, 0xFD8F), (0xFD92, 0xFDC7), 0xFDCF,
    (0xFDF0, 0xFDFF), (0xFE70, 0xFE74), (0xFE76, 0xFEFC),
    0xFEFF, 0xFFFD,
)

# Values read character by character: Latin-1 with the combining marks and
# punctuation that addresses, numbers and amounts can hold.
MONO_POINTS = ranges(
    0x0000, 0x000D, (0x0020, 0x007E), (0x00A0, 0x00FF),
    0x0131, (0x0152, 0x0153), (0x02BB, 0x02BC), 0x02C6, 0x02DA, 0x02DC,
    (0x0300, 0x0301), (0x0303, 0x0304), (0x0308, 0x0309), 0x0323,
    (0x2013, 0x2014), (0x2018, 0x201A), (0x201C, 0x201E), 0x2022, 0x2026,
    (0x2032, 0x2033), (0x2039, 0x203A), 0x2044,
    0x20AC, 0x2122, 0x2191, 0x2193, 0x2212, 0x2215,
)

SANS_WEIGHTS = ((400, "Regular"), (500, "Medium"), (600, "SemiBold"))

# Name records that describe the face; all of them are rewritten for the
# merged family. Copyright, version, licence and vendor records stay.
FACE_NAME_IDS = (1, 2, 3, 4, 6, 16, 17, 18, 21, 22, 25)


def load(path):
    # Timestamps stay those of the sources, so the same inputs give the same bytes.
    font = TTFont(path, recalcTimestamp=False)
    font.flavor = None  # work on plain sfnt tables; woff2 is applied on save
    return font


def cut(font, points):
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = False
    options.drop_tables += ["STAT"]  # instance naming of the variable source
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(points))
    subsetter.subset(font)
    return font


def as_file(font):
    data = io.BytesIO()
    font.save(data)
    data.seek(0)
    return data


def set_names(font, family, style, copyright_text):
    names = font["name"]
    names.names = [n for n in names.names if n.nameID not in FACE_NAME_IDS]
    version = names.getDebugName(5) or "Version 1.000"
    ribbi = style in ("Regular", "Bold", "Italic", "Bold Italic")
    legacy_family = family if ribbi else f"{family} {style}"
    legacy_style = style if ribbi else "Regular"
    postscript = f"{family.replace(' ', '')}-{style.replace(' ', '')}"
    records = {
        0: copyright_text,
        1: legacy_family,
        2: legacy_style,
        3: f"{version.replace('Version ', '')};{postscript}",
        4: f"{family} {style}",
        6: postscript,
    }
    if not ribbi:
        records[16] = family
        records[17] = style
    for name_id, text in records.items():
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)


def save_woff2(font, path):
    font.flavor = "woff2"
    tmp = path + ".tmp"
    font.save(tmp)
    os.replace(tmp, path)


def code_points(path):
    return len(TTFont(path).getBestCmap())


def build_sans(node_modules, out_dir):
    latin_dir = os.path.join(node_modules, "@fontsource/noto-sans/files")
    arabic_dir = os.path.join(node_modules, "@fontsource/noto-sans-arabic/files")
    results = []
    for weight, style in SANS_WEIGHTS:
        latin = load(os.path.join(latin_dir, f"noto-sans-latin-{weight}-normal.woff2"))
        # The registry ships Noto Sans cut by Unicode range; the extended-Latin
        # cut holds the one wanted character the Latin cut lacks (U+2020).
        latin_ext = load(os.path.join(latin_dir, f"noto-sans-latin-ext-{weight}-normal.woff2"))
        arabic = load(os.path.join(arabic_dir, f"noto-sans-arabic-arabic-{weight}-normal.woff2"))
        copyright_text = "; ".join(
            dict.fromkeys(f["name"].getDebugName(0) for f in (latin, arabic) if f["name"].getDebugName(0)))
        extra = (SANS_POINTS & set(latin_ext.getBestCmap())) - set(latin.getBestCmap())
        cut(latin, SANS_POINTS)
        cut(latin_ext, extra)
        cut(arabic, SANS_POINTS)
        # The Latin source goes first: where both carry a character (space,
        # no-break space, a few punctuation marks) its glyph is the one kept.
        merged = Merger(options=MergeOptions(drop_tables=["STAT"])).merge(
            [as_file(latin), as_file(latin_ext), as_file(arabic)])
        merged = TTFont(as_file(merged), recalcTimestamp=False)
        merged["head"].created = latin["head"].created
        merged["head"].modified = latin["head"].modified
        merged["OS/2"].usWeightClass = weight
        set_names(merged, "KV Sans", style, copyright_text)
        path = os.path.join(out_dir, f"kv-{weight}.woff2")
        save_woff2(merged, path)
        results.append(path)
    return results


def build_mono(node_modules, out_dir):
    source = os.path.join(node_modules, "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2")
    font = cut(load(source), MONO_POINTS)  # keeps its own family name, IBM Plex Mono
    path = os.path.join(out_dir, "mono-la-400.woff2")
    save_woff2(font, path)
    return [path]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: build_fonts.py NODE_MODULES OUT_DIR\n")
        return 2
    node_modules, out_dir = argv[1], argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for path in build_sans(node_modules, out_dir) + build_mono(node_modules, out_dir):
        print(f"{os.path.basename(path)} {os.path.getsize(path)} bytes, {code_points(path)} code points")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
