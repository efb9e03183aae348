#!/usr/bin/python3
"""How closely our segmenter cuts like jieba (Debian's python3-jieba, accurate mode with HMM).

    ./dev quality                      (builds segmenter_probe, then runs this)
    bench/segmenter_quality.py PROBE [--corpus-only OUT]

The text is real simplified Chinese: the translations in the zh_CN message catalogues that
Debian packages install under /usr/share/locale (about 1.7 MB on a desktop system). Both
segmenters cut the same lower-cased text with the same word list (s_1.txt, lower-cased, first
entry standing, which is how ours loads it) and the same HMM model; a piece agrees when the
other side has a piece with the same start and end. Agreement with both word lists loaded, as
the program runs, is reported too. Not a test: jieba is a peer, not a contract.
"""

import gettext
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DICT = os.path.join(ROOT, "data", "dict")
HAN = re.compile("[\u4e00-\u9fff]")


def corpus():
    texts = []
    for path in sorted(glob.glob("/usr/share/locale/zh_CN/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as f:
                catalogue = gettext.GNUTranslations(f)._catalog
        except Exception:
            continue
        for value in catalogue.values():
            if isinstance(value, str) and HAN.search(value):
                texts.append(value)
    return "\n".join(texts) + "\n"


def spans(pieces):
    out, at = set(), 0
    for p in pieces:
        out.add((at, at + len(p)))
        at += len(p)
    return out


def our_pieces(probe, text, lists):
    args = [probe, "cut"]
    if lists:
        args += [os.path.join(DICT, "hmm_model.txt")] + [os.path.join(DICT, n) for n in lists]
    out = subprocess.run(args, input=text.encode("utf-8", "surrogateescape"),
                         capture_output=True, check=True).stdout
    return out.decode("utf-8", "surrogateescape").split("\0")[:-1]


def jieba_pieces(text, lowered_dict):
    sys.path.insert(0, "/usr/lib/python3/dist-packages")
    import jieba

    jieba.setLogLevel(60)
    tokenizer = jieba.Tokenizer(dictionary=lowered_dict)
    return tokenizer.lcut(text, HMM=True)


def lowered_list(path, seen, out):
    with open(path, encoding="utf-8") as f:
        for line in f:
            word, freq, *rest = line.split()
            word = word.lower()
            if word not in seen:
                seen.add(word)
                out.write(f"{word} {freq} {' '.join(rest)}\n")


def compare(name, ours, theirs, lowered):
    if "".join(ours) != lowered:
        sys.exit(f"{name}: our pieces do not join to the lower-cased text")
    if "".join(theirs) != lowered:
        sys.exit(f"{name}: jieba's pieces do not join to the lower-cased text")
    a, b = spans(ours), spans(theirs)
    words = {s for s in a if not lowered[s[0]:s[1]].isspace()}
    same = len(a & b)
    print(f"{name}: {len(a)} pieces, jieba {len(b)}; agreement {100 * same / len(a):.3f} % of ours, "
          f"{100 * same / len(b):.3f} % of jieba's; without whitespace "
          f"{100 * len(words & b) / len(words):.3f} %")
    return same / len(a)


def main():
    if len(sys.argv) >= 3 and sys.argv[2] == "--corpus-only":
        with open(sys.argv[3], "w", encoding="utf-8") as f:
            f.write(corpus())
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    probe = sys.argv[1]
    text = corpus()
    if len(text.encode()) < 500_000:
        sys.exit("too little zh_CN translation text on this machine (under 500 KB)")
    print(f"corpus: {len(text.encode())} bytes, {len(text.splitlines())} lines of zh_CN translations")

    ours_s = our_pieces(probe, text, ["s_1.txt"])
    lowered = "".join(ours_s)  # our lower-casing; jieba cuts exactly the same text
    with tempfile.TemporaryDirectory() as tmp:
        lowered_dict = os.path.join(tmp, "s_1.lower.txt")
        with open(lowered_dict, "w", encoding="utf-8") as out:
            lowered_list(os.path.join(DICT, "s_1.txt"), set(), out)
        start = time.time()
        theirs = jieba_pieces(lowered, lowered_dict)
        print(f"jieba cut in {time.time() - start:.1f} s")
    ratio = compare("s_1.txt", ours_s, theirs, lowered)
    compare("s_1.txt + t_1.txt (as the program runs)", our_pieces(probe, text, []), theirs, lowered)
    if ratio < 0.99:
        sys.exit("agreement below 99 %")


if __name__ == "__main__":
    main()
