#!/usr/bin/env bash
# Builds the Windows installer from a Windows build folder:
#
#   tools/windows/installer.sh BUILD_DIR    prints the installer's path on its last line
#
# The program folder is laid out in BUILD_DIR/installer-stage first, as it is installed:
# hamlo.exe and office-oxide.exe, and tzdata\ (the IANA text files and windowsZones.xml that
# date/tz reads beside the program) from the dependency prefix the build was configured with.
# The page is packed into hamlo.exe and needs no files of its own. The version is the CMake
# project's; the result is BUILD_DIR/hamlo-setup-<version>.exe.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 1 ] || { echo "usage: installer.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cached CMAKE_PROJECT_VERSION)
toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
[ -n "$version" ] || { echo "installer: $build has no project version" >&2; exit 1; }
tzdata=$(dirname "$toolchain")/share/tzdata
[ -f "$tzdata/windowsZones.xml" ] || { echo "installer: no time-zone files in $tzdata" >&2; exit 1; }

stage=$build/installer-stage
rm -rf "$stage"
mkdir -p "$stage"
for program in hamlo office-oxide; do
  if [ -f "$build/src/$program.exe" ]; then
    # Without the debug information the build keeps: a fifth of the size to download.
    x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$build/src/$program.exe"
  elif grep -q "^build src/$program\.exe[ :|]" "$build/build.ninja"; then
    # A program the build makes must be in the installer.
    echo "installer: $program.exe is not built in $build" >&2
    exit 1
  else
    echo "installer: the Windows build has no $program.exe yet; the installer goes without it" >&2
  fi
done
cp -r "$tzdata" "$stage/tzdata"

out=$build/hamlo-setup-$version.exe
makensis -V2 -WX -DSTAGE="$stage" -DVERSION="$version" -DOUTFILE="$out" "$HERE/installer.nsi" >&2
echo "$out"
