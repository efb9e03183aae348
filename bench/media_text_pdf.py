#!/usr/bin/env python3
"""media-text's PDF text against pdftotext (poppler-utils) on the same files in the same run.

  bench/media_text_pdf.py MEDIA_TEXT [PDF...]

For each PDF: the best wall time of three runs of each tool, the peak resident memory of the
process (wait4's ru_maxrss), and the share of pdftotext's text that media-text gives (the
characters other than white space that both have, counted as multisets, over pdftotext's count).
Without PDFs given it writes its own: a 300-page Chinese and English document in plain PDF
syntax, the tests' fixtures, and any PDF manuals Debian installed under /usr/share/doc. Then the
hostile ones: a single stream that inflates to 512 MB of text operators (a "PDF bomb"), and a
page of a scan (the recognition path).
"""
import collections
import os
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tools", "media-text", "testdata")
sys.path.insert(0, FIXTURES)
import make_pdfs  # noqa: E402  (the fixtures' PDF writer)

LINES = [
    "本合同自双方签字盖章之日起生效，有效期为一年。",
    "甲方应在收到发票后三十日内支付全部款项。",
    "The parties agree to the terms set out in Schedule A.",
    "如发生争议，双方应友好协商解决；协商不成的，提交仲裁。",
    "Invoice No. 2026-1216-0042, total amount CNY 12,345.67",
    "会议纪要：项目进度、预算调整、下一阶段的分工安排。",
]


def measured(argv):
    best, rss, result = None, 0, None
    for _ in range(3):
        start = time.monotonic()
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Read everything before waiting, so a large text cannot fill the pipe.
        out = p.stdout.read()
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
        best = seconds if best is None else min(best, seconds)
        rss = max(rss, usage.ru_maxrss / 1024)
        result = (p.returncode, out, err)
    return best, rss, result


def share(ours, peer):
    a = collections.Counter(c for c in ours if not c.isspace())
    b = collections.Counter(c for c in peer if not c.isspace())
    total = sum(b.values())
    if total == 0:
        return float("nan")
    return sum(min(n, a[c]) for c, n in b.items()) / total


def big_document(path, pages=300):
    lines = [[("cjk" if any(ord(ch) > 127 for ch in LINES[(p + i) % len(LINES)]) else "latin",
               LINES[(p + i) % len(LINES)]) for i in range(20)] for p in range(pages)]
    make_pdfs.write_pdf(path, make_pdfs.text_pages(lines))


def bomb(path, inflated=512 << 20):
    show = b"(bomb bomb bomb bomb) Tj 0 -1 Td "
    comp = zlib.compressobj(9)
    data = comp.compress(b"BT /F1 1 Tf 10 800 Td ")
    chunk = show * (1 << 16)
    for _ in range(inflated // len(chunk)):
        data += comp.compress(chunk)
    data += comp.compress(b"ET") + comp.flush()
    objects = [
        (b"<< /Type /Catalog /Pages 2 0 R >>", None),
        (b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None),
        (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
         b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>", None),
        (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", None),
        (b"<< /LENGTH /Filter /FlateDecode >>", data),
    ]
    make_pdfs.write_pdf(path, objects)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    tool = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="media-text-bench-")
    pdfs = sys.argv[2:]
    if not pdfs:
        big = os.path.join(tmp, "contract-300-pages.pdf")
        big_document(big)
        pdfs = [big, os.path.join(FIXTURES, "text.pdf")]
        for root, _, files in os.walk("/usr/share/doc"):
            pdfs += [os.path.join(root, f) for f in files if f.endswith(".pdf")]
        pdfs.sort(key=lambda p: -os.path.getsize(p))
    print(f"{'file':34} {'KB':>6} | {'media-text s':>12} {'MB':>6} | "
          f"{'pdftotext s':>11} {'MB':>6} | {'share':>6}")
    for pdf in pdfs:
        ours_s, ours_mb, (ours_rc, ours_out, ours_err) = measured([tool, "text", pdf])
        peer_s, peer_mb, (peer_rc, peer_out, _) = measured(["pdftotext", "-enc", "UTF-8", pdf, "-"])
        ratio = share(ours_out.decode("utf-8", "replace"), peer_out.decode("utf-8", "replace"))
        note = "" if ours_rc == 0 else f"  media-text: {ours_err.decode().strip()}"
        print(f"{os.path.basename(pdf)[:34]:34} {os.path.getsize(pdf) // 1024:6} | "
              f"{ours_s:12.3f} {ours_mb:6.0f} | {peer_s:11.3f} {peer_mb:6.0f} | "
              f"{ratio:6.1%}{note}")

    print("\nhostile and scanned:")
    cases = []
    b = os.path.join(tmp, "bomb-512MB.pdf")
    bomb(b)
    cases.append(b)
    cases.append(os.path.join(FIXTURES, "scanned.pdf"))
    for pdf in cases:
        for argv in ([tool, "text", pdf], ["pdftotext", "-enc", "UTF-8", pdf, "-"]):
            p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            start = time.monotonic()
            out = p.stdout.read()
            err = p.stderr.read()
            _, status, usage = os.wait4(p.pid, 0)
            seconds = time.monotonic() - start
            rc = os.waitstatus_to_exitcode(status)
            said = err.decode("utf-8", "replace").strip().splitlines()
            print(f"{os.path.basename(pdf):20} {os.path.basename(argv[0]):10} {seconds:7.2f} s "
                  f"{usage.ru_maxrss / 1024:6.0f} MB  exit {rc}  {len(out):>10} bytes out  "
                  f"{said[-1][:70] if said else ''}")


if __name__ == "__main__":
    main()
