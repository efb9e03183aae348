#!/usr/bin/env bash
# Our segmenter next to cppjieba (the C++ jieba), in one run, on the same text:
# load time, resident memory added, and line-by-line cutting throughput.
#
#   bench/segmenter_vs_cppjieba.sh            (uses build-release, or $HAMLO_BUILD_DIR)
#
# cppjieba is fetched at bench time with `npm pack nodejieba@3.5.8`, which bundles its headers
# and dictionaries, and unpacked under the build folder; it is never part of the repository or
# of the project's build. The text is the zh_CN message catalogues' translations (see
# segmenter_quality.py).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${HAMLO_BUILD_DIR:-$ROOT/build-release}
PEERS=$BUILD/peers
DICT=$ROOT/data/dict

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
flock "${HAMLO_BUILD_LOCK:-/tmp/hamlo-build.lock}" cmake --build "$BUILD" --target segmenter_probe

mkdir -p "$PEERS"
CPPJIEBA=$PEERS/package/submodules/cppjieba
if [ ! -d "$CPPJIEBA/include/cppjieba" ]; then
  (cd "$PEERS" && npm pack nodejieba@3.5.8 --silent >/dev/null && tar xzf nodejieba-3.5.8.tgz)
fi
if [ ! -x "$PEERS/cppjieba_probe" ] || [ "$ROOT/bench/cppjieba_probe.cpp" -nt "$PEERS/cppjieba_probe" ]; then
  flock "${HAMLO_BUILD_LOCK:-/tmp/hamlo-build.lock}" g++ -O2 -std=c++17 -w \
    -I "$CPPJIEBA/include" -I "$CPPJIEBA/deps/limonp/include" -I "$ROOT/bench" \
    "$ROOT/bench/cppjieba_probe.cpp" -o "$PEERS/cppjieba_probe"
fi
TEXT=$PEERS/corpus.txt
[ -s "$TEXT" ] || /usr/bin/python3 "$ROOT/bench/segmenter_quality.py" - --corpus-only "$TEXT"
echo "text: $(wc -c <"$TEXT") bytes, $(wc -l <"$TEXT") lines, cut line by line"

PROBE=$BUILD/bench/segmenter_probe
run() { "$@" | tee -a "$PEERS/results.txt"; }
: >"$PEERS/results.txt"
run "$PEERS/cppjieba_probe" "$DICT/s_1.txt" "$CPPJIEBA/dict/hmm_model.utf8" "$TEXT"
run "$PEERS/cppjieba_probe" "$DICT/s_1.txt" "$CPPJIEBA/dict/hmm_model.utf8" "$TEXT" "$DICT/t_1.txt"
run "$PROBE" measure "$TEXT" "$DICT/hmm_model.txt" "$DICT/s_1.txt"
run "$PROBE" measure "$TEXT"

awk '
  { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[$1, kv[1]] = kv[2] } }
  END {
    printf "cut throughput, s_1.txt alone on both sides: hamlo %.1f MB/s, cppjieba %.1f MB/s: %.2fx\n",
      v["hamlo/one-list", "cut_mb_s"], v["cppjieba/one-list", "cut_mb_s"],
      v["hamlo/one-list", "cut_mb_s"] / v["cppjieba/one-list", "cut_mb_s"]
    printf "cut throughput, both lists on both sides:    hamlo %.1f MB/s, cppjieba %.1f MB/s: %.2fx\n",
      v["hamlo/embedded-two-lists", "cut_mb_s"], v["cppjieba/two-lists", "cut_mb_s"],
      v["hamlo/embedded-two-lists", "cut_mb_s"] / v["cppjieba/two-lists", "cut_mb_s"]
    printf "ready to cut, both lists: hamlo %.1f ms, cppjieba %.0f ms\n",
      v["hamlo/embedded-two-lists", "load_ms"], v["cppjieba/two-lists", "load_ms"]
    printf "resident memory added, both lists, after cutting the text: hamlo %.1f MB, cppjieba %.1f MB\n",
      v["hamlo/embedded-two-lists", "rss_after_cutting_mb"], v["cppjieba/two-lists", "rss_after_cutting_mb"]
  }' "$PEERS/results.txt"
