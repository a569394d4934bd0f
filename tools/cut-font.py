#!/usr/bin/python3
"""Cuts the pages' font, "Quibra Rounded", down from its source typeface. Run by hand; the build
only uses the result, which is committed.

    /usr/bin/python3 tools/cut-font.py

Needs: Debian's python3-fonttools and python3-brotli, and npm (to fetch the source package).
Writes: apps/desktop/web/fonts/quibra-rounded.woff2 and apps/desktop/web/fonts/OFL.txt.

Source: ZCOOL KuaiLe (SIL Open Font License 1.1, no reserved font name), a rounded typeface with full
GB 2312 coverage, from the npm package @fontsource/zcool-kuaile, which ships it in unicode-range
slices. The slices are merged back into one font, cut down to what the interface writes (ASCII,
Latin-1 and general punctuation, CJK symbols and punctuation, full-width forms, all of GB 2312, and
every character of the app's own sources), and renamed, as the licence asks of a modified version.
The vertical-writing substitutions are dropped: the pages only set text horizontally.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

from fontTools import subset
from fontTools.merge import Merger, Options as MergeOptions
from fontTools.ttLib import TTFont

PACKAGE = "@fontsource/zcool-kuaile@5.3.0"
FAMILY = "Quibra Rounded"
POSTSCRIPT = "QuibraRounded-Regular"

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONTS = os.path.join(ROOT, "apps", "desktop", "web", "fonts")
SOURCES = os.path.join(ROOT, "apps", "desktop")


def fetch_package(work):
    subprocess.run(["npm", "pack", "--silent", "--pack-destination", work, PACKAGE], check=True,
                   stdout=subprocess.DEVNULL)
    (archive,) = glob.glob(os.path.join(work, "*.tgz"))
    with tarfile.open(archive) as tar:
        tar.extractall(work)
    return os.path.join(work, "package")


def merged_font(package, work):
    """The numbered slices together hold every glyph of the typeface; merge them into one font."""
    slices = glob.glob(os.path.join(package, "files", "zcool-kuaile-[0-9]*-400-normal.woff2"))
    slices.sort(key=lambda f: int(re.search(r"-(\d+)-400-normal", f).group(1)))
    if not slices:
        sys.exit("no font slices in the package")
    plain = []
    for path in slices:
        font = TTFont(path)
        font.flavor = None
        out = os.path.join(work, os.path.basename(path) + ".ttf")
        font.save(out)
        plain.append(out)
    return Merger(MergeOptions(drop_tables=["GSUB"])).merge(plain)


def gb2312():
    chars = set()
    for high in range(0xA1, 0xF8):
        for low in range(0xA1, 0xFF):
            try:
                chars.add(bytes([high, low]).decode("gb2312"))
            except UnicodeDecodeError:
                pass
    return chars


def source_chars():
    """Every non-ASCII character written in the app's own page and back-end sources."""
    chars = set()
    for folder, dirs, files in os.walk(SOURCES):
        dirs[:] = [d for d in dirs if d not in ("dist", "node_modules", "fonts")]
        for name in files:
            if name.endswith((".ts", ".html", ".css", ".json", ".cpp", ".h")):
                with open(os.path.join(folder, name), encoding="utf-8", errors="ignore") as f:
                    chars.update(ch for ch in f.read() if ord(ch) > 0x7F)
    return chars


def wanted_codepoints():
    ranges = [
        (0x20, 0x7E),      # ASCII
        (0xA0, 0xFF),      # Latin-1: · × ÷ and the like
        (0x2010, 0x2027),  # dashes, quotes, ellipsis
        (0x2030, 0x203A),
        (0x3000, 0x303F),  # CJK symbols and punctuation
        (0xFF01, 0xFF5E),  # full-width forms
        (0xFFE0, 0xFFE6),
    ]
    points = {cp for lo, hi in ranges for cp in range(lo, hi + 1)}
    points.update(ord(ch) for ch in gb2312() | source_chars())
    return points


def rename(font):
    name = font["name"]
    copyright_text = name.getDebugName(0)
    version = name.getDebugName(5) or "Version 1.000"
    for record in list(name.names):
        if record.nameID not in (0, 5):
            name.removeNames(nameID=record.nameID)
    name.setName(f"{copyright_text}. {FAMILY} is a cut-down, renamed version of ZCOOL KuaiLe.", 0, 3, 1, 0x409)
    name.setName(FAMILY, 1, 3, 1, 0x409)
    name.setName("Regular", 2, 3, 1, 0x409)
    name.setName(f"{version};{POSTSCRIPT}", 3, 3, 1, 0x409)
    name.setName(f"{FAMILY} Regular", 4, 3, 1, 0x409)
    name.setName(version, 5, 3, 1, 0x409)
    name.setName(POSTSCRIPT, 6, 3, 1, 0x409)
    name.setName("This Font Software is licensed under the SIL Open Font License, Version 1.1.", 13, 3, 1, 0x409)
    name.setName("https://openfontlicense.org", 14, 3, 1, 0x409)
    font["OS/2"].usWeightClass = 400
    if "post" in font:
        font["post"].formatType = 3.0  # no glyph names: smaller, and names mean nothing here


def main():
    with tempfile.TemporaryDirectory() as work:
        package = fetch_package(work)
        font = merged_font(package, work)
        covered = set(font.getBestCmap())
        wanted = wanted_codepoints()
        options = subset.Options()
        options.layout_features = ["*"]
        options.name_IDs = ["*"]
        options.name_languages = ["*"]
        options.notdef_outline = True
        options.hinting = False
        options.desubroutinize = True
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=sorted(wanted & covered))
        subsetter.subset(font)
        rename(font)
        font.flavor = "woff2"
        os.makedirs(FONTS, exist_ok=True)
        out = os.path.join(FONTS, "quibra-rounded.woff2")
        font.save(out)
        shutil.copyfile(os.path.join(package, "LICENSE"), os.path.join(FONTS, "OFL.txt"))
        missing = sorted(ch for ch in gb2312() if ord(ch) not in covered)
        print(f"{out}: {len(wanted & covered)} characters, {os.path.getsize(out)} bytes")
        print(f"GB 2312 characters the typeface lacks: {''.join(missing) or 'none'}")


if __name__ == "__main__":
    main()
