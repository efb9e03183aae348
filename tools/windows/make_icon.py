#!/usr/bin/python3
"""Makes tools/windows/hamlo.ico, the program's icon, from the page's idle mascot.

    /usr/bin/python3 tools/windows/make_icon.py [out.ico]

Run it again when the mascot changes and commit the result: the build only reads the .ico, so
building needs no SVG renderer. Rendering goes through GdkPixbuf's SVG loader (python3-gi and
GTK, which ./dev installs for the Linux window).

Every size Windows asks for at the usual display scalings is drawn from the vector art, not
scaled from one bitmap. Sizes below 256 are stored as 32-bit bitmaps with an alpha channel,
which every Windows reads; 256 as PNG, the form Windows expects at that size.
"""
import os
import re
import struct
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MASCOT = os.path.join(HERE, "..", "..", "frontend", "src", "assets", "mascot", "idle.svg")
SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
# The page draws the hamster with room around it; an icon wants it to fill the square.
VIEW_BOX = "7 10 86 86"


def render(svg: bytes, size: int) -> GdkPixbuf.Pixbuf:
    loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
    loader.set_size(size, size)
    loader.write(svg)
    loader.close()
    pixbuf = loader.get_pixbuf()
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    assert pixbuf.get_width() == size and pixbuf.get_height() == size
    return pixbuf


def bitmap(pixbuf: GdkPixbuf.Pixbuf) -> bytes:
    """A DIB as icons hold it: header with double height, BGRA rows bottom-up, AND mask."""
    size, stride = pixbuf.get_width(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixels[y * stride + 4 * x : y * stride + 4 * x + 4]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    # The alpha channel decides; an all-clear mask keeps old readers from cutting holes.
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(rows) * 4 * size + len(mask), 0, 0, 0, 0)
    return header + b"".join(rows) + mask


def png(pixbuf: GdkPixbuf.Pixbuf) -> bytes:
    ok, data = pixbuf.save_to_bufferv("png", [], [])
    assert ok
    return bytes(data)


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "hamlo.ico")
    with open(MASCOT, "rb") as f:
        svg = f.read().decode("utf-8")
    svg = re.sub(r'viewBox="[^"]*"', f'viewBox="{VIEW_BOX}"', svg, count=1)
    svg = re.sub(r'(<svg[^>]*?) width="\d+" height="\d+"', r"\1", svg, count=1).encode()

    images = []
    for size in SIZES:
        pixbuf = render(svg, size)
        images.append((size, png(pixbuf) if size >= 256 else bitmap(pixbuf)))

    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        # A width or height of 0 in the directory means 256.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + entries + blobs)


if __name__ == "__main__":
    try:
        main()
    except GLib.Error as e:
        sys.exit(f"make_icon: {e.message}")
