#!/usr/bin/env python3
"""Writes the PDF fixtures of the media-text tests in plain PDF syntax (no PDF library needed).

  text.pdf       two pages with a text layer: Chinese in a CID font with a ToUnicode map,
                 English in Helvetica
  owner.pdf      text.pdf's first page encrypted with an owner password only: opens without one
  locked.pdf     the same with a user password: cannot be opened without it
  scanned.pdf    one page holding only a picture of text (scan.png): no text layer at all

scan.png is a grey picture made by the OCR benchmark (bench/media_text_bench --fixture); its
compressed rows go into the PDF as they are, with the PNG predictor that PDF understands.
Run from this folder: python3 make_pdfs.py
"""
import hashlib
import struct
import zlib

PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
FILE_ID = hashlib.md5(b"hamlo media-text fixture").digest()


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


class Security:
    """The standard security handler, revision 2 (40-bit RC4)."""

    def __init__(self, user, owner, permissions=-4):
        owner_key = hashlib.md5((owner.encode() + PAD)[:32]).digest()[:5]
        self.o = rc4(owner_key, (user.encode() + PAD)[:32])
        p = struct.pack("<i", permissions)
        self.p = permissions
        self.key = hashlib.md5((user.encode() + PAD)[:32] + self.o + p + FILE_ID).digest()[:5]
        self.u = rc4(self.key, PAD)

    def encrypt(self, num, data):
        k = hashlib.md5(self.key + struct.pack("<I", num)[:3] + b"\0\0").digest()[:10]
        return rc4(k, data)


def hexstr(b):
    return b"<" + b.hex().encode() + b">"


def write_pdf(path, objects, security=None):
    """objects: list of (dict text, stream bytes or None), numbered from 1; 1 is the catalog."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for num, (head, stream) in enumerate(objects, start=1):
        offsets.append(len(out))
        if stream is not None:
            data = security.encrypt(num, stream) if security else stream
            head = head.replace(b"/LENGTH", b"/Length %d" % len(data))
            out += b"%d 0 obj\n%s\nstream\n" % (num, head) + data + b"\nendstream\nendobj\n"
        else:
            out += b"%d 0 obj\n%s\nendobj\n" % (num, head)
    extra = b""
    if security:
        offsets.append(len(out))
        enc = len(objects) + 1
        out += b"%d 0 obj\n<< /Filter /Standard /V 1 /R 2 /O %s /U %s /P %d >>\nendobj\n" % (
            enc, hexstr(security.o), hexstr(security.u), security.p)
        extra = b" /Encrypt %d 0 R" % enc
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R /ID [%s %s]%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(offsets) + 1, hexstr(FILE_ID), hexstr(FILE_ID), extra, xref)
    with open(path, "wb") as f:
        f.write(out)


def cid_font_objects(first, chars):
    """A Type0 font (not embedded) whose codes are indexes into chars, mapped back by ToUnicode."""
    cmap = ["/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
            "/CMapName /Hamlo-UCS def /CMapType 2 def",
            "1 begincodespacerange <0000> <FFFF> endcodespacerange",
            "%d beginbfchar" % len(chars)]
    for i, ch in enumerate(chars):
        cmap.append("<%04X> <%s>" % (i + 1, ch.encode("utf-16-be").hex().upper()))
    cmap += ["endbfchar", "endcmap CMapName currentdict /CMap defineresource pop end end"]
    return [
        (b"<< /Type /Font /Subtype /Type0 /BaseFont /NotoSansCJKsc-Regular /Encoding /Identity-H "
         b"/DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>" % (first + 1, first + 2), None),
        (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NotoSansCJKsc-Regular "
         b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
         b"/FontDescriptor %d 0 R /DW 1000 >>" % (first + 3), None),
        (b"<< /LENGTH >>", "\n".join(cmap).encode()),
        (b"<< /Type /FontDescriptor /FontName /NotoSansCJKsc-Regular /Flags 4 "
         b"/FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 "
         b"/StemV 80 >>", None),
    ]


def text_pages(lines_per_page):
    """lines: (font, text); font "cjk" or "latin"."""
    chars = sorted({c for page in lines_per_page for f, t in page if f == "cjk" for c in t})
    code = {c: i + 1 for i, c in enumerate(chars)}
    n_pages = len(lines_per_page)
    # 1 catalog, 2 pages, 3 helvetica, 4..7 the CID font, then page and content pairs.
    objects = [None, None, (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                            b"/Encoding /WinAnsiEncoding >>", None)]
    objects += cid_font_objects(4, chars)
    kids = []
    for p, lines in enumerate(lines_per_page):
        page_num = 8 + 2 * p
        kids.append(b"%d 0 R" % page_num)
        ops = [b"BT"]
        y = 760
        for font, text in lines:
            if font == "cjk":
                ops.append(b"/F2 20 Tf 1 0 0 1 72 %d Tm <%s> Tj" % (
                    y, "".join("%04X" % code[c] for c in text).encode()))
            else:
                ops.append(b"/F1 16 Tf 1 0 0 1 72 %d Tm (%s) Tj" % (y, text.encode("latin-1")))
            y -= 36
        ops.append(b"ET")
        objects.append((b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                        b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents %d 0 R >>"
                        % (page_num + 1), None))
        objects.append((b"<< /LENGTH >>", b"\n".join(ops)))
    objects[0] = (b"<< /Type /Catalog /Pages 2 0 R >>", None)
    objects[1] = (b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), n_pages), None)
    return objects


def png_rows(path):
    """Width, height and the zlib data of an 8-bit grey, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    width = height = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 0 and interlace == 0, "scan.png must be 8-bit grey"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return width, height, idat


def scanned_pdf(path):
    width, height, rows = png_rows("scan.png")
    # The picture spans the page's width at 150 dpi.
    w_pt, h_pt = width * 72 / 150, height * 72 / 150
    objects = [
        (b"<< /Type /Catalog /Pages 2 0 R >>", None),
        (b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None),
        (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] "
         b"/Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>" % (w_pt, h_pt), None),
        (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
         b"/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 "
         b"/BitsPerComponent 8 /Columns %d >> /LENGTH >>" % (width, height, width), rows),
        (b"<< /LENGTH >>", b"q %.2f 0 0 %.2f 0 0 cm /Im1 Do Q" % (w_pt, h_pt)),
    ]
    write_pdf(path, objects)


PAGES = [
    [("cjk", "窖窖测试文档：合同编号与发票"), ("latin", "Hello PDF text layer 2026")],
    [("cjk", "第二页的中文内容"), ("latin", "Second page ends here")],
]


def main():
    import os
    write_pdf("text.pdf", text_pages(PAGES))
    write_pdf("owner.pdf", text_pages(PAGES[:1]), Security(user="", owner="owner-only"))
    write_pdf("locked.pdf", text_pages(PAGES[:1]), Security(user="secret", owner="owner"))
    if os.path.exists("scan.png"):
        scanned_pdf("scanned.pdf")


if __name__ == "__main__":
    main()
