#!/usr/bin/env python3
"""Writes the office-oxide test documents.

The OOXML fixtures (.docx, .xlsx, .pptx) are written here by hand, part by part, so that every
construct the readers must handle is present and known. With --binary, LibreOffice (headless)
converts them into the 97-2003 binary formats (.doc, .xls, .ppt); that step runs only on a
developer machine, never in CI, and its output is committed.

    python3 make_fixtures.py [--binary]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ' \
    'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"'
S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT = "application/vnd.openxmlformats-officedocument."
XML = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def rels(items):
    body = "".join(f'<Relationship Id="{i}" Type="{REL}{t}" Target="{target}"/>' for i, t, target in items)
    return XML + f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{body}</Relationships>'


def content_types(overrides):
    body = "".join(f'<Override PartName="{p}" ContentType="{t}"/>' for p, t in overrides)
    return XML + ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                  '<Default Extension="xml" ContentType="application/xml"/>' + body + '</Types>')


def write_zip(name, parts):
    with zipfile.ZipFile(os.path.join(HERE, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, data in parts.items():
            info = zipfile.ZipInfo(part, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def run(text, extra=""):
    return f'<w:r>{extra}<w:t xml:space="preserve">{text}</w:t></w:r>'


def para(*runs):
    return "<w:p>" + "".join(runs) + "</w:p>"


def cell(text):
    return f'<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr>{para(run(text)) if text else "<w:p/>"}</w:tc>'


def docx():
    table = ('<w:tbl><w:tblPr><w:tblW w:w="6000" w:type="dxa"/></w:tblPr>'
             '<w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/></w:tblGrid>' +
             "".join("<w:tr>" + "".join(cell(c) for c in row) + "</w:tr>"
                     for row in [("名称", "数量", "备注"), ("苹果", "12", "fresh"), ("香蕉", "7", "")]) +
             "</w:tbl>")
    field = ('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
             '<w:r><w:instrText xml:space="preserve"> HYPERLINK "https://example.org/" </w:instrText></w:r>'
             '<w:r><w:fldChar w:fldCharType="separate"/></w:r>' + run("链接文字") +
             '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
    body = "".join([
        para(run("窖窖季度报告")),
        para(run("This report "), run("covers the third quarter."),
             '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>'),
        para(run("项目"), "<w:r><w:tab/></w:r>", run("负责人")),
        table,
        para(run("参见 see "), field, run(" 了解详情。")),
        para(run("保留"), '<w:del w:id="1" w:author="a"><w:r><w:delText>删除的字</w:delText></w:r></w:del>',
             '<w:ins w:id="2" w:author="a">' + run("新增的字") + "</w:ins>"),
        para(run("第一行"), "<w:r><w:br/></w:r>", run("第二行")),
        para(),
        para(run("混合 mixed 文本 text，标点。")),
        '<w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/>'
        '<w:footerReference w:type="default" r:id="rIdF1"/><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>',
    ])
    notes = (XML + f'<w:footnotes {W}>'
             '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
             '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
             '<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r>' + run(" 数据来源：内部统计 Internal statistics.") +
             '</w:p></w:footnote></w:footnotes>')
    write_zip("report.docx", {
        "[Content_Types].xml": content_types([
            ("/word/document.xml", CT + "wordprocessingml.document.main+xml"),
            ("/word/footnotes.xml", CT + "wordprocessingml.footnotes+xml"),
            ("/word/header1.xml", CT + "wordprocessingml.header+xml"),
            ("/word/footer1.xml", CT + "wordprocessingml.footer+xml"),
        ]),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml")]),
        "word/_rels/document.xml.rels": rels([
            ("rIdN", "footnotes", "footnotes.xml"), ("rIdH1", "header", "header1.xml"),
            ("rIdF1", "footer", "footer1.xml")]),
        "word/document.xml": XML + f"<w:document {W}><w:body>{body}</w:body></w:document>",
        "word/footnotes.xml": notes,
        "word/header1.xml": XML + f"<w:hdr {W}>{para(run('机密 Confidential'))}</w:hdr>",
        "word/footer1.xml": XML + f"<w:ftr {W}>{para(run('内部资料 Internal use'))}</w:ftr>",
    })


def xlsx():
    shared = ["产品", "数量", "单价", "苹果", "Banana", "合计", "备注", "跳过一列", "Second sheet 第二张表"]
    sst = "".join(f"<si><t>{s}</t></si>" for s in shared)
    sst += '<si><r><t>富文本</t></r><r><rPr><b/></rPr><t xml:space="preserve"> rich</t></r><rPh sb="0" eb="1"><t>フ</t></rPh></si>'

    def c(ref, value, t=None, f=None):
        attrs = f' r="{ref}"' + (f' t="{t}"' if t else "")
        formula = f"<f>{f}</f>" if f else ""
        return f"<c{attrs}>{formula}<v>{value}</v></c>"

    sheet1 = "".join([
        '<row r="1">' + c("A1", 0, "s") + c("B1", 1, "s") + c("C1", 2, "s") + "</row>",
        '<row r="2">' + c("A2", 3, "s") + c("B2", 12) + c("C2", 3.5) + "</row>",
        '<row r="3">' + c("A3", 4, "s") + c("B3", 7) + c("C3", "2.0") + "</row>",
        '<row r="4">' + c("A4", 5, "s") + c("B4", 19, f="B2+B3") + c("C4", 0.1 + 0.2) + "</row>",
        '<row r="6">' + c("A6", 6, "s") + c("C6", 7, "s") + "</row>",
        '<row r="7">' + c("A7", 9, "s") + "</row>",
    ])
    sheet2 = "".join([
        '<row r="1">' + c("A1", 8, "s") + "</row>",
        '<row r="2"><c r="A2" t="inlineStr"><is><t>inline 内联</t></is></c>' + c("B2", 1, "b") +
        c("C2", "#DIV/0!", "e") + c("D2", "文本结果", "str", f='"文本"&amp;"结果"') + "</row>",
        # Dates and times through built-in and custom number formats; a plain custom format.
        '<row r="3"><c r="A3" s="1"><v>45352</v></c><c r="B3" s="2"><v>45352.75</v></c>'
        '<c r="C3" s="3"><v>0.75</v></c><c r="D3" s="4"><v>1234.5</v></c><c r="E3" s="5"><v>45352</v></c></row>',
    ])
    styles = (XML + f'<styleSheet {S}><numFmts count="3"><numFmt numFmtId="164" formatCode="yyyy/mm/dd hh:mm"/>'
              '<numFmt numFmtId="165" formatCode="#,##0.00"/>'
              '<numFmt numFmtId="166" formatCode="[$-804]yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/></numFmts>'
              '<fonts count="1"><font/></fonts><fills count="1"><fill/></fills><borders count="1"><border/></borders>'
              '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="6"><xf numFmtId="0"/>' +
              "".join(f'<xf numFmtId="{n}" applyNumberFormat="1"/>' for n in (14, 164, 20, 165, 166)) +
              '</cellXfs></styleSheet>')

    def ws(data):
        return XML + f"<worksheet {S}><sheetData>{data}</sheetData></worksheet>"

    write_zip("sheets.xlsx", {
        "[Content_Types].xml": content_types([
            ("/xl/workbook.xml", CT + "spreadsheetml.sheet.main+xml"),
            ("/xl/worksheets/sheet1.xml", CT + "spreadsheetml.worksheet+xml"),
            ("/xl/worksheets/sheet2.xml", CT + "spreadsheetml.worksheet+xml"),
            ("/xl/worksheets/sheet3.xml", CT + "spreadsheetml.worksheet+xml"),
            ("/xl/sharedStrings.xml", CT + "spreadsheetml.sharedStrings+xml"),
            ("/xl/styles.xml", CT + "spreadsheetml.styles+xml"),
        ]),
        "_rels/.rels": rels([("rId1", "officeDocument", "xl/workbook.xml")]),
        "xl/_rels/workbook.xml.rels": rels([
            ("rId1", "worksheet", "worksheets/sheet1.xml"), ("rId2", "worksheet", "worksheets/sheet2.xml"),
            ("rId3", "worksheet", "worksheets/sheet3.xml"), ("rId4", "sharedStrings", "sharedStrings.xml"),
            ("rId5", "styles", "styles.xml")]),
        "xl/workbook.xml": XML + f'<workbook {S}><sheets><sheet name="销售" sheetId="1" r:id="rId1"/>'
                           '<sheet name="Notes" sheetId="2" r:id="rId2"/><sheet name="空表" sheetId="3" r:id="rId3"/>'
                           '</sheets></workbook>',
        "xl/sharedStrings.xml": XML + f'<sst {S} count="{len(shared) + 1}" uniqueCount="{len(shared) + 1}">{sst}</sst>',
        "xl/worksheets/sheet1.xml": ws(sheet1),
        "xl/worksheets/sheet2.xml": ws(sheet2),
        "xl/worksheets/sheet3.xml": ws(""),
        "xl/styles.xml": styles,
    })


def pptx():
    def shape(i, paras, ph=None):
        ph_xml = f'<p:ph type="{ph}"/>' if ph else ""
        ps = "".join("<a:p>" + "".join(f'<a:r><a:rPr lang="zh-CN"/><a:t>{r}</a:t></a:r>' for r in runs) + "</a:p>"
                     for runs in paras)
        return (f'<p:sp><p:nvSpPr><p:cNvPr id="{i}" name="s{i}"/><p:cNvSpPr/><p:nvPr>{ph_xml}</p:nvPr></p:nvSpPr>'
                f'<p:spPr><a:xfrm><a:off x="457200" y="{i * 900000}"/><a:ext cx="8000000" cy="800000"/></a:xfrm>'
                f'<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>'
                f'<p:txBody><a:bodyPr/><a:lstStyle/>{ps}</p:txBody></p:sp>')

    def table(i, rows):
        trs = "".join('<a:tr h="370840">' + "".join(
            f'<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>{c}</a:t></a:r></a:p></a:txBody><a:tcPr/></a:tc>'
            for c in row) + "</a:tr>" for row in rows)
        return (f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{i}" name="t{i}"/><p:cNvGraphicFramePr/><p:nvPr/>'
                f'</p:nvGraphicFramePr><p:xfrm><a:off x="457200" y="3600000"/><a:ext cx="6000000" cy="741680"/></p:xfrm>'
                f'<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl>'
                f'<a:tblGrid><a:gridCol w="3000000"/><a:gridCol w="3000000"/></a:tblGrid>{trs}</a:tbl></a:graphicData>'
                f'</a:graphic></p:graphicFrame>')

    def tree(shapes):
        return ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
                '<p:grpSpPr/>' + "".join(shapes) + '</p:spTree></p:cSld>')

    slides = [
        ([shape(2, [["窖窖产品介绍"]], "title"), shape(3, [["Hamlo product tour"]], "subTitle")],
         "演讲者备注：欢迎大家 Welcome everyone"),
        ([shape(2, [["功能 Features"]], "title"),
          shape(3, [["收集聊天记录"], ["Search ", "everything"]], "body"),
          table(4, [("功能", "状态"), ("搜索", "done")])],
         "Second slide notes 第二页备注"),
        ([shape(2, [["结束 The End"]]), shape(3, [["7"]], "sldNum")], None),
    ]
    parts = {
        "_rels/.rels": rels([("rId1", "officeDocument", "ppt/presentation.xml")]),
        "ppt/slideMasters/slideMaster1.xml": XML + f'<p:sldMaster {A}>{tree([])}<p:clrMap bg1="lt1" tx1="dk1" '
        'bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" '
        'accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>'
        '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>',
        "ppt/slideMasters/_rels/slideMaster1.xml.rels": rels([("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")]),
        "ppt/slideLayouts/slideLayout1.xml": XML + f'<p:sldLayout {A}>{tree([])}</p:sldLayout>',
        "ppt/slideLayouts/_rels/slideLayout1.xml.rels": rels([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")]),
    }
    overrides = [("/ppt/presentation.xml", CT + "presentationml.presentation.main+xml"),
                 ("/ppt/slideMasters/slideMaster1.xml", CT + "presentationml.slideMaster+xml"),
                 ("/ppt/slideLayouts/slideLayout1.xml", CT + "presentationml.slideLayout+xml")]
    pres_rels = [("rIdM", "slideMaster", "slideMasters/slideMaster1.xml")]
    ids = ""
    for n, (shapes, notes) in enumerate(slides, 1):
        parts[f"ppt/slides/slide{n}.xml"] = XML + f"<p:sld {A}>{tree(shapes)}</p:sld>"
        srels = [("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")]
        overrides.append((f"/ppt/slides/slide{n}.xml", CT + "presentationml.slide+xml"))
        if notes:
            parts[f"ppt/notesSlides/notesSlide{n}.xml"] = XML + f"<p:notes {A}>" + tree([
                shape(2, [[""]], "sldImg"), shape(3, [[notes]], "body"), shape(4, [[str(n)]], "sldNum")]) + "</p:notes>"
            parts[f"ppt/notesSlides/_rels/notesSlide{n}.xml.rels"] = rels([("rId1", "slide", f"../slides/slide{n}.xml")])
            srels.append(("rId2", "notesSlide", f"../notesSlides/notesSlide{n}.xml"))
            overrides.append((f"/ppt/notesSlides/notesSlide{n}.xml", CT + "presentationml.notesSlide+xml"))
        parts[f"ppt/slides/_rels/slide{n}.xml.rels"] = rels(srels)
        pres_rels.append((f"rIdS{n}", "slide", f"slides/slide{n}.xml"))
        ids += f'<p:sldId id="{255 + n}" r:id="rIdS{n}"/>'
    parts["ppt/_rels/presentation.xml.rels"] = rels(pres_rels)
    parts["ppt/presentation.xml"] = XML + (f'<p:presentation {A}><p:sldMasterIdLst><p:sldMasterId id="2147483648" '
                                           f'r:id="rIdM"/></p:sldMasterIdLst><p:sldIdLst>{ids}</p:sldIdLst>'
                                           '<p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>'
                                           '</p:presentation>')
    parts["[Content_Types].xml"] = content_types(overrides)
    write_zip("slides.pptx", dict(sorted(parts.items(), key=lambda kv: kv[0] != "[Content_Types].xml")))


def bomb():
    """A package whose document part inflates to 4 MiB, almost all of it one comment."""
    padding = "<!--" + " " * (4 << 20) + "-->"
    write_zip("bomb.docx", {
        "[Content_Types].xml": content_types([("/word/document.xml", CT + "wordprocessingml.document.main+xml")]),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml")]),
        "word/document.xml": XML + f"<w:document {W}>{padding}<w:body>{para(run('end'))}</w:body></w:document>",
    })


# --- compound files -----------------------------------------------------------------------------
# LibreOffice stores a preview picture in the .ppt's summary stream (600 KB). The fixtures keep
# LibreOffice's own document streams byte for byte but are repacked without that preview.

END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD


def read_cfb(data):
    ss = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    nfat, first_dir = struct.unpack_from("<II", data, 0x2C)
    first_mini = struct.unpack_from("<I", data, 0x3C)[0]
    difat = list(struct.unpack_from("<109I", data, 0x4C))[:nfat]
    fat = []
    for s in difat:
        fat += struct.unpack_from("<%dI" % (ss // 4), data, (s + 1) * ss)

    def chain(s, table, unit, blob):
        out = b""
        while s < 0xFFFFFFFA:
            out += blob[s * unit:(s + 1) * unit] if blob is not data else data[(s + 1) * ss:(s + 2) * ss]
            s = table[s]
        return out

    entries = []
    dirs = chain(first_dir, fat, ss, data)
    for o in range(0, len(dirs), 128):
        e = dirs[o:o + 128]
        n = struct.unpack_from("<H", e, 0x40)[0]
        entries.append((e[:max(n - 2, 0)].decode("utf-16le"), e[0x42], *struct.unpack_from("<II", e, 0x74)))
    mini_fat = list(struct.unpack("<%dI" % (len(chain(first_mini, fat, ss, data)) // 4), chain(first_mini, fat, ss, data)))
    mini = chain(entries[0][2], fat, ss, data)
    streams = {}
    for name, kind, start, size in entries[1:]:
        if kind == 2:
            streams[name] = (chain(start, mini_fat, 64, mini) if size < 4096 else chain(start, fat, ss, data))[:size]
    return streams


def write_cfb(streams):
    """A version 3 compound file holding `streams` at the root, small ones in the mini stream."""
    ss = 512
    names = sorted(streams, key=lambda n: (len(n), n.upper()))
    mini, mini_fat, big, big_start, mini_start = b"", [], [], {}, {}
    for n in names:
        data = streams[n]
        if len(data) < 4096:
            mini_start[n] = len(mini) // 64 if data else END
            k = (len(data) + 63) // 64
            mini_fat += [len(mini_fat) + i + 1 for i in range(k - 1)] + ([END] if k else [])
            mini += data + b"\0" * (k * 64 - len(data))
        else:
            big.append(n)
    sectors = lambda b: (len(b) + ss - 1) // ss
    dir_count = sectors(b"\0" * 128 * (len(names) + 1))
    mini_fat_bytes = struct.pack("<%dI" % len(mini_fat), *mini_fat)
    plan = [("dir", dir_count), ("minifat", sectors(mini_fat_bytes)), ("mini", sectors(mini))]
    plan += [(n, sectors(streams[n])) for n in big]
    used = sum(k for _, k in plan)
    nfat = 1
    while nfat * (ss // 4) < used + nfat:
        nfat += 1
    fat, starts, at = [FATSECT] * nfat, {}, nfat
    for name, k in plan:
        starts[name] = at if k else END
        fat += [at + i + 1 for i in range(k - 1)] + ([END] if k else [])
        at += k
    fat += [FREE] * (nfat * (ss // 4) - len(fat))

    def entry(name, kind, child, right, start, size):
        raw = name.encode("utf-16le") + b"\0\0"
        return (raw + b"\0" * (64 - len(raw)) + struct.pack("<HBBIII", len(raw), kind, 1, FREE, right, child) +
                b"\0" * 36 + struct.pack("<III", start, size, 0))

    dirs = entry("Root Entry", 5, 1 if names else FREE, FREE, starts["mini"], len(mini))
    for i, n in enumerate(names):
        start = starts[n] if n in starts else mini_start[n]
        dirs += entry(n, 2, FREE, i + 2 if i + 1 < len(names) else FREE, start, len(streams[n]))
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 +
              struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 10 +
              struct.pack("<IIIIIIII", nfat, starts["dir"], 0, 4096, starts["minifat"],
                          sectors(mini_fat_bytes), END, 0))
    header += struct.pack("<109I", *(list(range(nfat)) + [FREE] * (109 - nfat)))
    pad = lambda b: b + b"\0" * (sectors(b) * ss - len(b))
    body = struct.pack("<%dI" % len(fat), *fat) + pad(dirs) + pad(mini_fat_bytes) + pad(mini)
    body += b"".join(pad(streams[n]) for n in big)
    return header + body


def binary():
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        sys.exit("LibreOffice is needed for --binary (apt-get install libreoffice-writer-nogui ...)")
    for src, fmt in [("report.docx", "doc"), ("sheets.xlsx", "xls"), ("slides.pptx", "ppt")]:
        with tempfile.TemporaryDirectory() as profile:
            subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", fmt,
                            "--outdir", HERE, os.path.join(HERE, src)], check=True)
        out = os.path.join(HERE, os.path.splitext(src)[0] + "." + fmt)
        with open(out, "rb") as f:
            streams = read_cfb(f.read())
        streams.pop("\x05SummaryInformation", None)
        with open(out, "wb") as f:
            f.write(write_cfb(streams))


if __name__ == "__main__":
    docx()
    xlsx()
    pptx()
    bomb()
    if "--binary" in sys.argv:
        binary()
