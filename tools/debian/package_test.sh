#!/usr/bin/env bash
# Builds the Debian package from a build folder and tries it without installing it:
#
#   tools/debian/package_test.sh BUILD_DIR
#
# lintian must find no error; the package is unpacked with dpkg-deb -x into a temporary root,
# whose hamlo must print its version and start in browser mode, with office-oxide beside it;
# the menu entry and the metainfo must pass their validators (when installed:
# desktop-file-utils, appstream); the icon must be there at every size, and no maintainer script
# may touch a user's library.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hamlo-package-XXXXXX")
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

deb=$(HAMLO_DEB_COMPRESSION=gzip "$HERE/package.sh" "$build" "$work" | tail -1)
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "hamlo_${version}_$(dpkg --print-architecture).deb" ] || fail "named $deb"

# lintian's errors fail; its warnings are shown.
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lint" ] || echo "$lint"
! grep -q '^E: ' <<<"$lint" || fail "lintian reports errors"

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm config; do
  if [ -e "$work/control/$script" ] && grep -q '\.hamlo\|HOME\|~' "$work/control/$script"; then
    fail "maintainer script $script may touch a user's files"
  fi
done

# The program looks for office-oxide beside itself.
[ -x "$root/usr/lib/hamlo/office-oxide" ] || fail "no office-oxide beside the program"
if [ -f "$build/src/media-text" ]; then
  [ -x "$root/usr/lib/hamlo/media-text" ] || fail "no media-text beside the program"
fi
got=$("$root/usr/bin/hamlo" --version)
[ "$got" = "hamlo $version" ] || fail "--version printed '$got'"
for size in 16 22 24 32 48 64 128 256 512; do
  [ -s "$root/usr/share/icons/hicolor/${size}x$size/apps/hamlo.png" ] || fail "no ${size}px icon"
done
[ -s "$root/usr/share/man/man1/hamlo.1.gz" ] || fail "no man page"
grep -qx 'Name=窖窖' "$root/usr/share/applications/io.github.hamlo.Hamlo.desktop" || fail "menu entry not named 窖窖"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/io.github.hamlo.Hamlo.desktop"
else
  echo "package test: desktop-file-validate not installed, menu entry not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --explain "$root/usr/share/metainfo/io.github.hamlo.Hamlo.metainfo.xml"
else
  echo "package test: appstreamcli not installed, metainfo not validated"
fi

# A browser-mode start from the unpacked tree, on an empty home.
mkdir "$work/home"
HOME=$work/home HAMLO_TOKEN=package-test DISPLAY= WAYLAND_DISPLAY= \
  "$root/usr/bin/hamlo" --serve --port 0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 100); do
  grep -q '^serving http://' "$work/out" && break
  kill -0 "$server" 2>/dev/null || fail "hamlo did not start: $(cat "$work/err")"
  sleep 0.1
done
base=$(sed -n 's#^serving \(http://[^/]*\).*#\1#p' "$work/out")
[ -n "$base" ] || fail "hamlo did not say where it serves"
curl -fsS "$base/" | grep -q '<html' || fail "no page at $base"
call() { curl -fsS -X POST -H 'X-Hamlo-Token: package-test' -d "$2" "$base/api/call/$1"; }
[ "$(call Ping '[]')" = '"pong"' ] || fail "Ping did not answer"
# A dropped Word document is found by a word of its text: the unpacked office-oxide did its work.
call SaveDroppedPaths "[[\"$HERE/../office-oxide/testdata/report.docx\"]]" >/dev/null
for _ in $(seq 100); do
  call SearchItems '["季度报告", "", 0, "", "", 10]' | grep -q '"id"' && break
  sleep 0.2
done
call SearchItems '["季度报告", "", 0, "", "", 10]' | grep -q '"id"' ||
  fail "a dropped document's text is not found: office-oxide did not run"
kill "$server"
wait "$server" || true
server=
[ -d "$work/home/.hamlo/files" ] || fail "no library made in the home folder"
echo "package test: $(basename "$deb") ok ($(du -h "$deb" | cut -f1))"
