#!/usr/bin/env bash
# office-oxide against the extractors Debian ships: time and peak memory on a 5 MB .docx and a
# 5 MB .xlsx (and their .doc/.xls conversions when LibreOffice is installed), and the share of
# the fixtures' text each tool recovers. The peers are installed here with apt-get when missing;
# they are never CI dependencies.
#
#   bench/office_oxide_bench.sh [path/to/office-oxide]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OXIDE=${1:-$ROOT/build-release/src/office-oxide}
WORK=${OXIDE_BENCH_DIR:-/tmp/office-oxide-bench}
RUNS=${RUNS:-3}
HELPER="python3 $ROOT/bench/office_oxide_bench.py"
FIXTURES=$ROOT/tools/office-oxide/testdata

if [ ! -x "$OXIDE" ]; then
  cmake -S "$ROOT" -B "$ROOT/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  flock "${HAMLO_BUILD_LOCK:-/tmp/hamlo-build.lock}" cmake --build "$ROOT/build-release" --target office-oxide
  OXIDE=$ROOT/build-release/src/office-oxide
fi
missing=()
for p in docx2txt catdoc xlsx2csv time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$WORK"
[ -f "$WORK/big.docx" ] || $HELPER gen "$WORK"
if command -v soffice >/dev/null; then
  for pair in big.docx:doc big.xlsx:xls; do
    src=${pair%%:*} fmt=${pair##*:}
    [ -f "$WORK/${src%.*}.$fmt" ] || soffice --headless --convert-to "$fmt" --outdir "$WORK" "$WORK/$src" >/dev/null 2>&1 || true
  done
fi

# tool label, file, command...: the best of $RUNS runs (seconds, peak RSS in MB), and the output.
measure() {
  local label=$1 file=$2; shift 2
  local best_t="" best_m="" t m i
  for ((i = 0; i < RUNS; i++)); do
    if ! /usr/bin/time -v -o "$WORK/time.txt" "$@" >"$WORK/out.txt" 2>"$WORK/err.txt"; then
      printf '%-10s %-10s failed: %s\n' "$label" "$file" "$(head -c 100 "$WORK/err.txt" | tr '\n' ' ')"
      return
    fi
    t=$(awk -F': ' '/Elapsed/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$WORK/time.txt")
    m=$(awk -F': ' '/Maximum resident/ {printf "%.1f", $2/1024}' "$WORK/time.txt")
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t best_m=$m; fi
  done
  local truth=$WORK/${file%.*}.docx.truth
  case $file in *.xls*) truth=$WORK/${file%.*}.xlsx.truth ;; esac
  printf '%-10s %-10s %8.2f s %8.1f MB  text %s%%\n' "$label" "$file" "$best_t" "$best_m" "$($HELPER recall "$truth" "$WORK/out.txt")"
}

echo "== 5 MB documents: best of $RUNS, wall time, peak RSS, share of the text recovered"
measure office-oxide big.docx "$OXIDE" text "$WORK/big.docx"
measure docx2txt big.docx docx2txt "$WORK/big.docx" -
measure office-oxide big.xlsx "$OXIDE" text "$WORK/big.xlsx"
measure xlsx2csv big.xlsx xlsx2csv -a "$WORK/big.xlsx"
if [ -f "$WORK/big.doc" ]; then
  measure office-oxide big.doc "$OXIDE" text "$WORK/big.doc"
  measure catdoc big.doc catdoc -d utf-8 "$WORK/big.doc"
fi
if [ -f "$WORK/big.xls" ]; then
  measure office-oxide big.xls "$OXIDE" text "$WORK/big.xls"
  measure xls2csv big.xls xls2csv -d utf-8 "$WORK/big.xls"
fi

echo "== fixtures: share of the words and Han characters of each document's text recovered"
share() { # label, fixture, truth, command...
  local label=$1 name=$2 truth=$3; shift 3
  if "$@" >"$WORK/out.txt" 2>/dev/null; then
    printf '%-10s %-12s %s%%\n' "$label" "$name" "$($HELPER recall "$truth" "$WORK/out.txt")"
  else
    printf '%-10s %-12s failed\n' "$label" "$name"
  fi
}
for ext in docx doc xlsx xls pptx ppt; do
  case $ext in
    doc*) base=report; truth=$FIXTURES/report.docx.txt ;;
    xls*) base=sheets; truth=$FIXTURES/sheets.xlsx.txt ;;
    ppt*) base=slides; truth=$FIXTURES/slides.pptx.txt ;;
  esac
  f=$FIXTURES/$base.$ext
  share office-oxide "$base.$ext" "$truth" "$OXIDE" text "$f"
  case $ext in
    docx) share docx2txt "$base.$ext" "$truth" docx2txt "$f" - ;;
    xlsx) share xlsx2csv "$base.$ext" "$truth" xlsx2csv -a "$f" ;;
    doc) share catdoc "$base.$ext" "$truth" catdoc -d utf-8 "$f" ;;
    xls) share xls2csv "$base.$ext" "$truth" xls2csv -d utf-8 "$f" ;;
    ppt) share catppt "$base.$ext" "$truth" catppt -d utf-8 "$f" ;;
  esac
done
