#!/usr/bin/python3
"""Renders the program's icon, the page's idle hamster, as PNGs at the hicolor theme's sizes.

    /usr/bin/python3 tools/debian/make_icons.py OUT_DIR

writes OUT_DIR/<n>x<n>/apps/hamlo.png for each size and OUT_DIR/scalable/apps/hamlo.svg, the
layout of /usr/share/icons/hicolor. Each size is drawn from the vector art, as make_icon.py does
for Windows (GdkPixbuf's SVG loader: python3-gi and GTK, which ./dev installs for the window).
"""
import os
import re
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MASCOT = os.path.join(HERE, "..", "..", "frontend", "src", "assets", "mascot", "idle.svg")
SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
# The page draws the hamster with room around it; an icon wants it to fill the square.
VIEW_BOX = "7 10 86 86"


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit("usage: make_icons.py OUT_DIR")
    out = sys.argv[1]
    with open(MASCOT, "rb") as f:
        svg = f.read().decode("utf-8")
    svg = re.sub(r'viewBox="[^"]*"', f'viewBox="{VIEW_BOX}"', svg, count=1)
    svg = re.sub(r'(<svg[^>]*?) width="\d+" height="\d+"', r"\1", svg, count=1)
    scalable = os.path.join(out, "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, "hamlo.svg"), "w", encoding="utf-8") as f:
        f.write(svg)
    for size in SIZES:
        loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
        loader.set_size(size, size)
        loader.write(svg.encode())
        loader.close()
        pixbuf = loader.get_pixbuf()
        assert pixbuf.get_width() == size and pixbuf.get_height() == size
        folder = os.path.join(out, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        pixbuf.savev(os.path.join(folder, "hamlo.png"), "png", [], [])


if __name__ == "__main__":
    try:
        main()
    except GLib.Error as e:
        sys.exit(f"make_icons: {e.message}")
