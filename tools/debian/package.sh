#!/usr/bin/env bash
# Builds the Debian package from a Linux build folder:
#
#   tools/debian/package.sh BUILD_DIR [OUT_DIR]    prints the package's path on its last line
#
# The package is laid out in BUILD_DIR/deb-stage first, as it is installed: the program, its
# window module, office-oxide, and media-text and thumbnailer (PDFs and pictures, where the
# build has them) in /usr/lib/hamlo (the program finds them beside itself), hamlo
# on the PATH through a link, the menu entry, the icon at the hicolor sizes (rendered from the
# are what dpkg-shlibdeps finds the binaries linked against. The version is the CMake project's;
# the result is OUT_DIR/hamlo_<version>_amd64.deb (OUT_DIR defaults to BUILD_DIR). The package
# has no maintainer scripts: installing and removing never touch a user's ~/.hamlo.
# HAMLO_DEB_COMPRESSION picks dpkg-deb's compressor (xz, the default, or gzip: a third of the
# time, for a package that is only tried).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: package.sh BUILD_DIR [OUT_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
out_dir=$(cd "${2:-$1}" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: $build has no project version" >&2; exit 1; }
arch=$(dpkg --print-architecture)
for f in hamlo hamlo-gtk.so office-oxide thumbnailer; do
  [ -f "$build/src/$f" ] || { echo "package: $build/src/$f is not built" >&2; exit 1; }
done
# Reproducible dates: the newest commit's, else now.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$HERE" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch
date_rfc=$(date -u -d "@$epoch" -R)
date_iso=$(date -u -d "@$epoch" +%Y-%m-%d)

stage=$build/deb-stage
rm -rf "$stage"
umask 022
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/lib/hamlo" \
  "$stage/usr/share/applications" "$stage/usr/share/metainfo" "$stage/usr/share/man/man1" \
  "$stage/usr/share/doc/hamlo" "$stage/usr/share/icons/hicolor"

# Without the debug information: the program exports its symbols to the window module, which
# --strip-unneeded keeps.
tools=(hamlo office-oxide)
for optional in media-text thumbnailer; do
  [ -f "$build/src/$optional" ] && tools+=("$optional")
done
for f in "${tools[@]}"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$stage/usr/lib/hamlo/$f" "$build/src/$f"
  chmod 0755 "$stage/usr/lib/hamlo/$f"
done
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$stage/usr/lib/hamlo/hamlo-gtk.so" "$build/src/hamlo-gtk.so"
chmod 0644 "$stage/usr/lib/hamlo/hamlo-gtk.so"
ln -s ../lib/hamlo/hamlo "$stage/usr/bin/hamlo"

install -m 0644 "$HERE/io.github.hamlo.Hamlo.desktop" "$stage/usr/share/applications/io.github.hamlo.Hamlo.desktop"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date_iso/" "$HERE/io.github.hamlo.Hamlo.metainfo.xml" \
  >"$stage/usr/share/metainfo/io.github.hamlo.Hamlo.metainfo.xml"
sed "s/@VERSION@/$version/" "$HERE/hamlo.1" | gzip -9n >"$stage/usr/share/man/man1/hamlo.1.gz"
/usr/bin/python3 "$HERE/make_icons.py" "$stage/usr/share/icons/hicolor"
install -m 0644 "$HERE/copyright" "$stage/usr/share/doc/hamlo/copyright"
printf 'hamlo (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "hamlo maintainers <maintainers@users.noreply.c-seed-d2582361.example>" \
  "$date_rfc" | gzip -9n >"$stage/usr/share/doc/hamlo/changelog.gz"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps reads a source package's control file from debian/ in its working folder.
shlib_dir=$build/deb-shlibdeps
rm -rf "$shlib_dir"
mkdir -p "$shlib_dir/debian"
printf 'Source: hamlo\n\nPackage: hamlo\nArchitecture: any\n' >"$shlib_dir/debian/control"
depends=$(cd "$shlib_dir" && dpkg-shlibdeps -O "${tools[@]/#/-e$stage/usr/lib/hamlo/}" \
  -e"$stage/usr/lib/hamlo/hamlo-gtk.so" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# media-text's language data is no library that dpkg-shlibdeps could find.
[[ " ${tools[*]} " == *" media-text "* ]] && depends+=", tesseract-ocr-chi-sim, tesseract-ocr-eng"
rm -rf "$shlib_dir"

installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: hamlo
Version: $version
Architecture: $arch
Maintainer: hamlo maintainers <maintainers@users.noreply.c-seed-d2582361.example>
Installed-Size: $installed_size
Depends: $depends
Section: utils
Priority: optional
Description: hoard pasted text, chat excerpts and files, and find them again
 窖窖 (hamlo) keeps what you paste, drop or type as items of a local library:
 clipboard text (WeChat chat excerpts split into single messages), dropped
 files and notes, in folders, with tags, attachments and tasks, found again by
 a full-text search that understands Chinese. It lives as a small
 always-on-top square at the edge of the screen, or serves its page to a
 browser. Everything stays in ~/.hamlo; it talks to no network.
CONTROL

deb=$out_dir/hamlo_${version}_${arch}.deb
dpkg-deb --root-owner-group -Z"${HAMLO_DEB_COMPRESSION:-xz}" --build "$stage" "$deb" >&2
echo "$deb"
