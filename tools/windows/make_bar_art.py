#!/usr/bin/python3
"""Makes the Windows bar's pictures and colours from the page's own: every skin's idle, open and
seed mascots and its bar colours (the collapsed background, the badge's primary and on-primary
colours, the ring shown while something is dragged over the bar).

    /usr/bin/python3 tools/windows/make_bar_art.py           writes the two files below
    /usr/bin/python3 tools/windows/make_bar_art.py --check   fails when they are out of date

The program carries src/shell/win32/bar_art.bin (the pictures, premultiplied BGRA, rows top
down) and src/shell/win32/bar_art_gen.h (where each picture is, the colours, and a digest of
everything they were made from). Both are committed: the build needs no SVG renderer. Run it
again when a mascot picture or a bar colour changes; --check (a test of the Linux build) says
when that was forgotten, and needs only the sources to say it.

Pictures are drawn at twice the size the bar shows them (72 for the 36-pixel mascot, 32 for the
16-pixel seed): the bar scales them down for its hover and breathing, and a picture scaled down
stays sharp. Rendering goes through GdkPixbuf's SVG loader, as make_icon.py's does.
"""
import hashlib
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MASCOTS = os.path.join(ROOT, "frontend", "src", "assets", "mascot")
TOKENS = os.path.join(ROOT, "frontend", "src", "styles", "tokens.css")
SKINS_TS = os.path.join(ROOT, "frontend", "src", "skins.ts")
OUT_BIN = os.path.join(ROOT, "src", "shell", "win32", "bar_art.bin")
OUT_HEADER = os.path.join(ROOT, "src", "shell", "win32", "bar_art_gen.h")

# Bumped whenever the output changes for a reason the inputs do not show.
FORMAT = 1
SLOTS = [("idle", 72), ("open", 72), ("seed", 32)]
# Colour tokens the bar uses, by the name it gives them.
COLOURS = [("background", "bg-collapsed"), ("primary", "primary"),
           ("onPrimary", "on-primary"), ("ring", "shadow-inset")]


def fail(message):
    sys.exit("make_bar_art: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def classic_tokens():
    css = read(TOKENS).decode()
    block = re.search(r":root\s*\{(.*?)\n\}", css, re.S)
    if not block:
        fail("no :root block in " + TOKENS)
    return dict(re.findall(r"--hl-([a-z0-9-]+):\s*([^;]+);", block.group(1)))


def skins():
    """The skins in the gallery's order and each one's token overrides, read from skins.ts."""
    ts = read(SKINS_TS).decode()
    order = re.findall(r"\{ id: '([a-z]+)'", ts)
    sheets = re.search(r"const SHEETS[^=]*=\s*\{(.*?)\n\}\n", ts, re.S)
    if not order or not sheets:
        fail("cannot read the skins or their SHEETS from " + SKINS_TS)
    overrides = {}
    for skin, body in re.findall(r"\n  ([a-z]+): \{(.*?)\n  \},", sheets.group(1), re.S):
        pairs = re.findall(r"'?([a-z0-9-]+)'?:\s*'([^']*)'", body)
        overrides[skin] = dict(pairs)
    return [(skin, overrides.get(skin, {})) for skin in order]


def resolve(tokens, name):
    """A token's colour as 0xAARRGGBB, following var() and taking a box shadow's colour."""
    value = tokens.get(name)
    for _ in range(8):
        if value is None:
            fail("no token --hl-" + name)
        ref = re.search(r"var\(--hl-([a-z0-9-]+)\)", value)
        if not ref:
            break
        value = tokens.get(ref.group(1))
    m = re.search(r"#([0-9a-fA-F]{6})\b", value)
    if not m:
        fail("--hl-%s is not a #rrggbb colour: %s" % (name, value))
    return 0xFF000000 | int(m.group(1), 16)


def picture(skin, slot):
    """The file the page shows for a skin's slot: the skin's own, else the classic one."""
    own = os.path.join(MASCOTS, skin, slot + ".svg")
    if skin != "classic" and os.path.exists(own):
        return own
    return os.path.join(MASCOTS, slot + ".svg")


def plan():
    """What goes into the output, and the digest of all of it."""
    digest = hashlib.sha256(b"format %d\n" % FORMAT)
    base = classic_tokens()
    entries = []
    for skin, overrides in skins():
        tokens = dict(base, **overrides)
        colours = [(field, resolve(tokens, token)) for field, token in COLOURS]
        files = [(slot, size, picture(skin, slot)) for slot, size in SLOTS]
        digest.update(("skin %s\n" % skin).encode())
        for field, value in colours:
            digest.update(("%s %08x\n" % (field, value)).encode())
        for slot, size, path in files:
            digest.update(("%s %d %s\n" % (slot, size, os.path.relpath(path, ROOT))).encode())
            digest.update(read(path))
        entries.append((skin, colours, files))
    return entries, digest.hexdigest()


def render(path, size):
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
    loader.set_size(size, size)
    loader.write(read(path))
    loader.close()
    pixbuf = loader.get_pixbuf()
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    if pixbuf.get_width() != size or pixbuf.get_height() != size:
        fail("%s rendered at %dx%d, not %d" % (path, pixbuf.get_width(), pixbuf.get_height(), size))
    pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    out = bytearray()
    for y in range(size):
        for x in range(size):
            r, g, b, a = pixels[y * stride + 4 * x: y * stride + 4 * x + 4]
            out += bytes(((b * a + 127) // 255, (g * a + 127) // 255, (r * a + 127) // 255, a))
    return bytes(out)


def header_digest():
    try:
        text = read(OUT_HEADER).decode()
    except OSError:
        return None
    m = re.search(r'kInputsSha256\[\] =\s*"([0-9a-f]{64})"', text)
    return m.group(1) if m else None


def main():
    entries, digest = plan()
    if sys.argv[1:] == ["--check"]:
        if header_digest() != digest:
            fail("src/shell/win32/bar_art_gen.h is out of date with the page's mascot pictures "
                 "or bar colours: run /usr/bin/python3 tools/windows/make_bar_art.py")
        if not os.path.exists(OUT_BIN):
            fail("src/shell/win32/bar_art.bin is missing")
        print("bar art is up to date (%s)" % digest[:12])
        return
    if sys.argv[1:]:
        fail("usage: make_bar_art.py [--check]")

    blob = bytearray()
    rows = []
    for skin, colours, files in entries:
        sprites = []
        for slot, size, path in files:
            sprites.append("{%d, %d, %d}" % (len(blob), size, size))
            blob += render(path, size)
        fields = ", ".join("0x%08X" % value for _, value in colours)
        rows.append('    {"%s", %s,\n     %s},' % (skin, fields, ", ".join(sprites)))
    with open(OUT_BIN, "wb") as f:
        f.write(blob)
    with open(OUT_HEADER, "w") as f:
        f.write("""// Generated by tools/windows/make_bar_art.py from the page's mascot pictures and colour
// tokens; do not edit. The pictures are in bar_art.bin.
#pragma once

#include "shell/win32/bar_art.h"

// clang-format off
namespace hamlo::shell::barart {

inline constexpr char kInputsSha256[] = "%s";
inline constexpr size_t kPixelBytes = %d;

// id, background, primary, onPrimary, ring; idle, open, seed as {offset, width, height}.
inline constexpr SkinArt kSkinArt[] = {
%s
};

}  // namespace hamlo::shell::barart
// clang-format on
""" % (digest, len(blob), "\n".join(rows)))
    print("wrote %s (%d bytes) and %s" % (OUT_BIN, len(blob), OUT_HEADER))


if __name__ == "__main__":
    main()
