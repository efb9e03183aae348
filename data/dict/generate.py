#!/usr/bin/python3
"""Regenerates the segmenter's data files in this folder from Debian packages.

    apt-get install python3-jieba opencc
    data/dict/generate.py

A developer tool: the outputs are committed, so neither the build nor CI runs it.

  s_1.txt        simplified Chinese dictionary: jieba's dict.txt as it stands
  t_1.txt        traditional Chinese dictionary: the words of s_1.txt converted with
                 OpenCC's s2t, only those that change, the first entry standing for repeats
  hmm_model.txt  jieba's hidden-Markov model for unknown words (B/M/E/S log-probabilities)
"""

import os
import subprocess
import sys

JIEBA = "/usr/lib/python3/dist-packages/jieba"
HERE = os.path.dirname(os.path.abspath(__file__))


def read_entries(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            fields = line.rstrip("\r\n").split(" ")
            if len(fields) != 3 or not fields[0] or not fields[1].isdigit():
                sys.exit(f"{path}:{lineno}: not 'word freq tag': {line!r}")
            entries.append(fields)
    return entries


def write_entries(path, entries):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for word, freq, tag in entries:
            f.write(f"{word} {freq} {tag}\n")


def to_traditional(words):
    # One word a line, so OpenCC's phrase tables see each word on its own.
    out = subprocess.run(["opencc", "-c", "s2t"], input="\n".join(words) + "\n",
                         capture_output=True, text=True, encoding="utf-8", check=True).stdout
    converted = out.split("\n")
    if converted and converted[-1] == "":
        converted.pop()
    if len(converted) != len(words):
        sys.exit(f"opencc returned {len(converted)} lines for {len(words)} words")
    return converted


def write_hmm_model(path):
    sys.path.insert(0, os.path.dirname(JIEBA))
    from jieba.finalseg import prob_emit, prob_start, prob_trans

    states = "BMES"
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("# jieba finalseg model: natural-log probabilities of the states B M E S\n")
        f.write("# start <state> <logp> | trans <from> <to> <logp> | emit <state> <char> <logp>\n")
        for s in states:
            f.write(f"start {s} {prob_start.P[s]!r}\n")
        for s in states:
            for t in states:
                if t in prob_trans.P[s]:
                    f.write(f"trans {s} {t} {prob_trans.P[s][t]!r}\n")
        for s in states:
            for ch in sorted(prob_emit.P[s]):
                f.write(f"emit {s} {ch} {prob_emit.P[s][ch]!r}\n")


def main():
    simplified = read_entries(os.path.join(JIEBA, "dict.txt"))
    write_entries(os.path.join(HERE, "s_1.txt"), simplified)

    traditional, seen = [], set()
    for (word, freq, tag), trad in zip(simplified, to_traditional([e[0] for e in simplified])):
        if trad != word and trad not in seen:
            seen.add(trad)
            traditional.append((trad, freq, tag))
    write_entries(os.path.join(HERE, "t_1.txt"), traditional)

    write_hmm_model(os.path.join(HERE, "hmm_model.txt"))
    print(f"s_1.txt {len(simplified)} entries, t_1.txt {len(traditional)} entries")


if __name__ == "__main__":
    main()
