#!/usr/bin/env python3
"""Helpers of office_oxide_bench.sh.

    office_oxide_bench.py gen OUTDIR        writes big.docx and big.xlsx (about 5 MB each) and
                                            their text as big.docx.truth / big.xlsx.truth
    office_oxide_bench.py recall TRUTH OUT  share of TRUTH's words and Han characters in OUT
"""
import collections
import random
import re
import sys
import zipfile

XML = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT = "application/vnd.openxmlformats-officedocument."
W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
S = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
HAN = ("的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么"
       "心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外"
       "但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书")
LATIN = ("the of and to in is that for it as with was on be by this are from at or an have not which but they "
         "search archive message attachment folder report quarter budget meeting schedule review draft summary").split()
RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{}</Relationships>')


def rels(items):
    return XML + RELS.format("".join(f'<Relationship Id="{i}" Type="{REL}{t}" Target="{g}"/>' for i, t, g in items))


def types(overrides):
    return XML + ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                  '<Default Extension="xml" ContentType="application/xml"/>' +
                  "".join(f'<Override PartName="{p}" ContentType="{t}"/>' for p, t in overrides) + "</Types>")


def sentence(rng, words):
    out = []
    for _ in range(words):
        if rng.random() < 0.6:
            out.append("".join(rng.choice(HAN) for _ in range(rng.randint(1, 4))))
        else:
            out.append(rng.choice(LATIN) + str(rng.randint(0, 999)) if rng.random() < 0.2 else rng.choice(LATIN))
    return " ".join(out)


def write(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def gen_docx(path, target):
    rng = random.Random(42)
    body, truth = [], []
    size = 0
    while size < target:
        if rng.random() < 0.1:
            rows = []
            for _ in range(rng.randint(2, 6)):
                cells = [sentence(rng, rng.randint(1, 4)) for _ in range(3)]
                truth.extend(cells)
                rows.append("<w:tr>" + "".join(f'<w:tc><w:p><w:r><w:t>{c}</w:t></w:r></w:p></w:tc>' for c in cells) +
                            "</w:tr>")
            body.append("<w:tbl>" + "".join(rows) + "</w:tbl>")
        else:
            runs = [sentence(rng, rng.randint(3, 12)) for _ in range(rng.randint(1, 4))]
            truth.extend(runs)
            body.append("<w:p>" + "".join(f'<w:r><w:rPr><w:lang w:val="zh-CN"/></w:rPr><w:t xml:space="preserve">{r} '
                                          f'</w:t></w:r>' for r in runs) + "</w:p>")
        size += len(body[-1].encode()) * 10 // 43  # what deflate keeps of this text, about
    write(path, {
        "[Content_Types].xml": types([("/word/document.xml", CT + "wordprocessingml.document.main+xml")]),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml")]),
        "word/document.xml": XML + f"<w:document {W}><w:body>{''.join(body)}</w:body></w:document>",
    })
    return truth


def gen_xlsx(path, target):
    rng = random.Random(7)
    strings, index, truth, sheets = [], {}, [], []
    size = 0
    while size < target:
        rows = []
        for r in range(1, 20001):
            cells = []
            for col in "ABCD":
                if col in "AC":
                    text = sentence(rng, rng.randint(1, 3))
                    if text not in index:
                        index[text] = len(strings)
                        strings.append(text)
                    truth.append(text)
                    cells.append(f'<c r="{col}{r}" t="s"><v>{index[text]}</v></c>')
                else:
                    value = round(rng.uniform(-1e6, 1e6), 2)
                    truth.append(f"{value:.15g}")
                    cells.append(f'<c r="{col}{r}"><v>{value}</v></c>')
            rows.append(f'<row r="{r}">' + "".join(cells) + "</row>")
            size += 49  # compressed bytes a row costs, about
            if size >= target:
                break
        sheets.append("".join(rows))
    parts = {
        "_rels/.rels": rels([("rId1", "officeDocument", "xl/workbook.xml")]),
        "xl/sharedStrings.xml": XML + f'<sst {S}>' + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>",
    }
    overrides = [("/xl/workbook.xml", CT + "spreadsheetml.sheet.main+xml"),
                 ("/xl/sharedStrings.xml", CT + "spreadsheetml.sharedStrings+xml")]
    wb_rels = [("rIdS", "sharedStrings", "sharedStrings.xml")]
    names = ""
    for n, data in enumerate(sheets, 1):
        parts[f"xl/worksheets/sheet{n}.xml"] = XML + f"<worksheet {S}><sheetData>{data}</sheetData></worksheet>"
        overrides.append((f"/xl/worksheets/sheet{n}.xml", CT + "spreadsheetml.worksheet+xml"))
        wb_rels.append((f"rId{n}", "worksheet", f"worksheets/sheet{n}.xml"))
        names += f'<sheet name="表{n}" sheetId="{n}" r:id="rId{n}"/>'
        truth.append(f"表{n}")
    parts["xl/workbook.xml"] = XML + f"<workbook {S}><sheets>{names}</sheets></workbook>"
    parts["xl/_rels/workbook.xml.rels"] = rels(wb_rels)
    parts["[Content_Types].xml"] = types(overrides)
    write(path, parts)
    return truth


TOKEN = re.compile(r"[\u3400-\u9fff]|[A-Za-z0-9.\-]+")


def tokens(text):
    return collections.Counter(t.lower().strip(".") for t in TOKEN.findall(text))


def recall(truth_path, out_path):
    with open(truth_path, encoding="utf-8") as f:
        truth = tokens(f.read())
    with open(out_path, encoding="utf-8", errors="replace") as f:
        got = tokens(f.read())
    total = sum(truth.values())
    found = sum(min(n, got[t]) for t, n in truth.items())
    print(f"{100.0 * found / total:.1f}" if total else "n/a")


if __name__ == "__main__":
    if sys.argv[1] == "gen":
        out = sys.argv[2]
        for name, fn in [("big.docx", gen_docx), ("big.xlsx", gen_xlsx)]:
            truth = fn(f"{out}/{name}", 5 << 20)
            with open(f"{out}/{name}.truth", "w", encoding="utf-8") as f:
                f.write("\n".join(truth))
    elif sys.argv[1] == "recall":
        recall(sys.argv[2], sys.argv[3])
