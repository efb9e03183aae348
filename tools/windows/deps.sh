#!/usr/bin/env bash
# The Windows build's third-party libraries: cross-built with mingw-w64 (posix threads, static)
# from Debian's own source packages into a prefix outside the clone, once for each set of
# versions and toolchain. Every clone, and every later run, reuses that prefix.
#
#   tools/windows/deps.sh            build what is missing (one line per library), then check
#                                    the prefix with a test program run under wine
#   tools/windows/deps.sh --prefix   print the prefix's folder, built or not
#
# The prefix holds static libraries, headers, CMake and pkg-config files, a CMake toolchain file
# for the program's own build (toolchain.cmake) and share/tzdata: the IANA text time-zone files
# and windowsZones.xml that date/tz reads on Windows, to be shipped beside the program.
#
# Its folder is named by a hash of this script (the versions below are part of it), the cross
# compiler's and mingw-w64's versions and the Debian packages read at build time, so that a
# change to any of them builds a new prefix and a clean clone finds the old one. Sources are
# checked against the hashes below before they are unpacked: the .dsc's own hash is pinned
# here, and dpkg-source refuses a tarball that does not match the .dsc.
#
# Environment: XDG_CACHE_HOME (the prefix lives in $XDG_CACHE_HOME/hamlo-win, ~/.cache by
# default), HAMLO_DEPS_JOBS (parallel compiles, 2), HAMLO_DEPS_NICE (niceness, 19: a low
# priority build that must not hold up anything else on the machine).
set -euo pipefail

# Debian 12 source packages: name, version, SHA-256 of the .dsc.
# shellcheck disable=SC2034 # read through pinned()
SOURCES=(
  "xapian-core 1.4.22-1 8d03655fc0d669d7681dfaeb8c766f8c8b0d1cbe642d1786156a846d8d3eb71b"
  "sqlite3 3.40.1-2+deb12u2 ee3459ae9d00939741c7708fc1b8ce1bde12d8c3fb1dfa005bbbc8651d884e23"
  "re2 20220601+dfsg-1 e0d2eab89a0312e9a0ba4e9a6fb18b081764d6776a28496d389aa3831d970940"
  "fmtlib 9.1.0+ds1-2 1c8982464f1281f5b7d42ca24e058d80d71db7c381b278cc22cbdb40c534f0c5"
  "pugixml 1.13-0.2 f0ef481b50b6d01b04269fe109a2cace8d9dad6f6eb089f1c9aac5a0913aa7c2"
  "libzip 1.7.3-1 2b905c3e6277bb4ae62c4464c5c7bbbd6661715d5b3c0f94523c34df6d1f4d1e"
  "icu 72.1-3+deb12u1 8fd50a21664422b2dd5df4e20175dce3396c89a3a85363db26dd4529bba62a92"
  "howardhinnant-date 3.0.1+ds-5 4b571a38f22f872d8bf542cd5d869901d5a3f2d689a552973dd54ac8bd706209"
  "tzdata 2026b-0+deb12u1 1a6e7b80823607130b79a12e5dff0d03ed81feb14faf5fffad94841e54cfe988"
  "cpp-httplib 0.11.4+ds-1+deb12u1 a4dde747bbde7cc9fa62cdf50d61140a0eaefb7f1383497ef2d48daf3bf5f9ec"
  "nlohmann-json3 3.11.2-2 70bec2cd47a992e0fcf5b92d820d264b871c15278cce68edcc05dbb579d795a0"
  "googletest 1.12.1-0.2 cc90251040c145be18d5090787d9ec79e48217c6cef3ae78eb20f0e31551404c"
)
# Binary packages whose data files are used as they are: name, version, SHA-256 of the .deb.
# shellcheck disable=SC2034 # read through pinned()
DEBS=(
  "unicode-cldr-core 41-0.1 35d30d5d3bee4d8244e95236259c4c2a0db06e21bad696515751fcfeee4d0260"
)
# What goes into the prefix, in build order: each name is a build_<name> function below.
LIBS=(zlib sqlite3 fmt pugixml libzip re2 icu date httplib json googletest xapian)
# The host's packages that a build reads (compilers, headers, zlib, Unicode tables).
HOST_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev unicode-data)

HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
SELF=$(realpath "${BASH_SOURCE[0]}")
HERE=$(dirname "$SELF")
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/hamlo-win
JOBS=${HAMLO_DEPS_JOBS:-2}

prefix_key() {
  {
    sha256sum <"$SELF"
    "$CXX" --version | head -1
    dpkg-query -W -f='${Package} ${Version}\n' "${HOST_PACKAGES[@]}"
  } | sha256sum | cut -c1-16
}
PREFIX=$CACHE/deps-$(prefix_key)

if [ "${1:-}" = --prefix ]; then
  echo "$PREFIX"
  exit 0
fi

renice -n "${HAMLO_DEPS_NICE:-19}" -p $$ >/dev/null
WORK=$CACHE/work-${PREFIX##*-}
# Compiles go through ccache where there is one, with paths relative to the work folder: a new
# prefix (an edit of this script, a new version of one library) then recompiles little.
CCACHE=$(command -v ccache || true)
export CCACHE_BASEDIR=$WORK CCACHE_NOHASHDIR=true
SRC=$CACHE/sources
LOGS=$PREFIX/logs
STAMPS=$PREFIX/stamps
mkdir -p "$CACHE" "$SRC"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

pinned() { # list name -> "version sha256"
  local -n list=$1
  local entry name version sum
  for entry in "${list[@]}"; do
    read -r name version sum <<<"$entry"
    [ "$name" = "$2" ] && { echo "$version $sum"; return; }
  done
  echo "deps.sh: no pinned version for $2" >&2
  exit 1
}

# apt-get source needs a deb-src entry; a fresh Debian 12 has only binary ones. Ours mirrors the
# machine's own entries (same archive, same key).
have_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
}
add_deb_src() {
  local file=/etc/apt/sources.list.d/hamlo-deb-src.sources
  echo "deps: adding Debian source entries ($file) and updating the package lists" >&2
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$file" >/dev/null
  else
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
      'Suites: bookworm bookworm-updates' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | as_root tee "$file" >/dev/null
  fi
  as_root apt-get update -qq >&2
}

apt_quiet() {
  # As root, apt hands downloads to its _apt user, which cannot write into a private cache.
  local sandbox=()
  [ "$(id -u)" = 0 ] && sandbox=(-o APT::Sandbox::User=root)
  apt-get -qq "${sandbox[@]}" "$@"
}

# Downloads into a folder of its own first, so that an interrupted download leaves nothing behind
# that looks complete.
download() { # kind(source|download) name=version
  local tmp
  tmp=$(mktemp -d "$SRC/.download.XXXXXX")
  if ! (cd "$tmp" && apt_quiet "$1" --download-only "$2" >"$tmp/.log" 2>&1); then
    if [ "$1" = source ] && ! have_deb_src; then
      add_deb_src
    else
      as_root apt-get update -qq >&2
    fi
    if ! (cd "$tmp" && apt_quiet "$1" --download-only "$2" >"$tmp/.log" 2>&1); then
      cat "$tmp/.log" >&2
      rm -rf "$tmp"
      echo "deps.sh: Debian does not offer $2 (any more); it offers:" >&2
      apt-cache madison "${2%%=*}" >&2 || true
      echo "update the pinned version and hash in $SELF" >&2
      exit 1
    fi
  fi
  rm -f "$tmp/.log"
  mv -f "$tmp"/* "$SRC"/
  rmdir "$tmp"
}

check_sha256() { # file expected
  local got
  got=$(sha256sum "$1" | cut -d' ' -f1)
  if [ "$got" != "$2" ]; then
    echo "deps.sh: $(basename "$1") has SHA-256 $got, pinned $2: not using it" >&2
    exit 1
  fi
}

# Unpacks a pinned source package (Debian's patches applied) into the work folder; prints where.
unpack() { # name
  local name=$1 version sum
  read -r version sum < <(pinned SOURCES "$name")
  local dsc=$SRC/${name}_${version#*:}.dsc dir=$WORK/src/$name
  [ -f "$dsc" ] || download source "$name=$version"
  check_sha256 "$dsc" "$sum"
  rm -rf "$dir"
  mkdir -p "$WORK/src"
  (cd "$WORK/src" && dpkg-source -x "$dsc" "$dir") >>"$LOG" 2>&1
  echo "$dir"
}

# Extracts one pinned binary package's files into the work folder; prints where.
unpack_deb() { # name
  local name=$1 version sum
  read -r version sum < <(pinned DEBS "$name")
  local deb=$SRC/${name}_${version#*:}_all.deb dir=$WORK/deb/$name
  [ -f "$deb" ] || download download "$name=$version"
  check_sha256 "$deb" "$sum"
  rm -rf "$dir"
  mkdir -p "$dir"
  dpkg-deb -x "$deb" "$dir"
  echo "$dir"
}

write_toolchain() {
  mkdir -p "$PREFIX"
  cat >"$PREFIX/toolchain.cmake" <<EOF
# Cross-building for 64-bit Windows with mingw-w64 against the libraries in this folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH $PREFIX /usr/$HOST)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees this folder's .pc files only (they list every library a static link needs).
set(ENV{PKG_CONFIG_LIBDIR} "$PREFIX/lib/pkgconfig:$PREFIX/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Everything is linked statically: the program is one .exe that needs no DLL of ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ICU's headers declare its functions as DLL imports unless told that the library is static.
set(CMAKE_C_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION")
set(CMAKE_CXX_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION")
EOF
}

cmake_lib() { # name source-folder [cmake arguments...]
  local name=$1 src=$2
  shift 2
  local launcher=()
  if [ -n "$CCACHE" ]; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$CCACHE" -DCMAKE_CXX_COMPILER_LAUNCHER="$CCACHE")
  fi
  cmake -S "$src" -B "$WORK/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PREFIX/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    "${launcher[@]}" "$@" >>"$LOG" 2>&1
  cmake --build "$WORK/build/$name" -j "$JOBS" >>"$LOG" 2>&1
  cmake --install "$WORK/build/$name" >>"$LOG" 2>&1
}

# A static link needs the private libraries too: fold them into Libs.
write_pc() { # name version cflags libs
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/$1.pc" <<EOF
prefix=$PREFIX
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $1 (static, for $HOST)
Version: $2
Cflags: -I\${includedir} $3
Libs: -L\${libdir} $4
EOF
}

# zlib is Debian's own cross build (libz-mingw-w64-dev). Its static library is copied in: a
# search for "z" then stops here, before it finds the import library of zlib1.dll beside it.
build_zlib() {
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  cp "/usr/$HOST/lib/libz.a" "$PREFIX/lib/"
  cp "/usr/$HOST/include/zlib.h" "/usr/$HOST/include/zconf.h" "$PREFIX/include/"
  write_pc zlib "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" "" "-lz"
}

# Debian's sqlite3 source is the full tree: the amalgamation is generated natively (with tclsh),
# then compiled with the cross compiler and the options Debian's own library is built with.
build_sqlite3() {
  local src
  src=$(unpack sqlite3)
  mkdir -p "$WORK/build/sqlite3" && cd "$WORK/build/sqlite3"
  "$src/configure" >>"$LOG" 2>&1
  make sqlite3.c >>"$LOG" 2>&1
  ${CCACHE:+"$CCACHE"} "$CC" -O2 -fno-strict-aliasing -c sqlite3.c -o sqlite3.o \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 \
    -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW \
    -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 \
    -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK \
    -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000 \
    >>"$LOG" 2>&1
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  rm -f "$PREFIX/lib/libsqlite3.a"
  $HOST-ar rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h "$src/src/sqlite3ext.h" "$PREFIX/include/"
  write_pc sqlite3 "$(cat "$src/VERSION")" "" "-lsqlite3"
}

build_fmt() {
  cmake_lib fmt "$(unpack fmtlib)" -DFMT_TEST=OFF -DFMT_DOC=OFF
}

build_pugixml() {
  cmake_lib pugixml "$(unpack pugixml)" -DPUGIXML_BUILD_TESTS=OFF
}

build_libzip() {
  cmake_lib libzip "$(unpack libzip)" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF
  write_pc libzip 1.7.3 "" "-lzip -lz -ladvapi32"
}

# 2022-06-01 is the last RE2 without abseil. Debian's +dfsg source leaves out the generated
# Unicode tables; they are made again from the unicode-data package, as Debian's build does.
build_re2() {
  local src
  src=$(unpack re2)
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc) >>"$LOG" 2>&1
  cmake_lib re2 "$src" -DRE2_BUILD_TESTING=OFF
  write_pc re2 0.0.0 "-pthread" "-lre2 -pthread"
}

# Only libicuuc (what the program calls: character properties, scripts, case mapping, UTF-8),
# compiled straight from Debian's sources, and the stub data library in place of the .dat: the
# properties it needs are compiled into libicuuc itself, and no native ICU build is needed. The
# stub data goes into libicuuc too, so that no order of the two on a link line leaves it out;
# libicudata is there for the builds that ask for it by name.
build_icu() {
  local src
  src=$(unpack icu)/source
  mkdir -p "$WORK/build/icu" && cd "$WORK/build/icu"
  cat >Makefile <<EOF
UC := \$(addprefix uc/,\$(patsubst %.cpp,%.o,\$(shell cat $src/common/sources.txt)))
CXXFLAGS := -std=c++17 -O2 -DU_STATIC_IMPLEMENTATION -DU_ATTRIBUTE_DEPRECATED= -I$src/common
all: libicuuc.a libicudata.a
libicuuc.a: \$(UC) stubdata.o
	$HOST-ar rcs \$@ \$^
libicudata.a: stubdata.o
	$HOST-ar rcs \$@ \$^
uc/%.o: $src/common/%.cpp
	@mkdir -p uc
	$CCACHE $CXX \$(CXXFLAGS) -DU_COMMON_IMPLEMENTATION -c \$< -o \$@
stubdata.o: $src/stubdata/stubdata.cpp
	$CCACHE $CXX \$(CXXFLAGS) -c \$< -o \$@
EOF
  make -j "$JOBS" >>"$LOG" 2>&1
  mkdir -p "$PREFIX/lib" "$PREFIX/include/unicode"
  cp libicuuc.a libicudata.a "$PREFIX/lib/"
  cp "$src"/common/unicode/*.h "$PREFIX/include/unicode/"
  write_pc icu-uc 72.1 "-DU_STATIC_IMPLEMENTATION" "-licuuc -licudata"
}

# date/tz reads the IANA text files (the tzdata source package's, not the compiled ones
# Debian's binary package ships) from a folder the program names with date::set_install, and
# CLDR's windowsZones.xml to map the Windows zone to an IANA name. Comment lines are dropped:
# they are three quarters of the bytes, and date/tz prints the indented ones as lines it cannot
# read.
build_date() {
  local src tz cldr
  src=$(unpack howardhinnant-date)
  # The package's CMake puts its config under CMake/ on Windows and does not say that tz.cpp
  # calls the shell's folder functions.
  sed -i -e 's/if( WIN32 AND NOT CYGWIN)/if(FALSE)/' \
    -e 's/^\( *\)target_link_libraries( date-tz PUBLIC date )/&\n\1if(WIN32)\n\1  target_link_libraries(date-tz PUBLIC ole32 shell32)\n\1endif()/' \
    "$src/CMakeLists.txt"
  cmake_lib date "$src" -DBUILD_TZ_LIB=ON -DMANUAL_TZ_DB=ON -DUSE_SYSTEM_TZ_DB=OFF \
    -DENABLE_DATE_TESTING=OFF
  tz=$(unpack tzdata)
  cldr=$(unpack_deb unicode-cldr-core)
  local out=$PREFIX/share/tzdata f
  rm -rf "$out" && mkdir -p "$out"
  for f in africa antarctica asia australasia backward etcetera europe northamerica \
    southamerica leapseconds; do
    grep -v '^[[:space:]]*#' "$tz/$f" >"$out/$f"
  done
  cp "$tz/version" "$out/"
  cp "$cldr/usr/share/unicode/cldr/common/supplemental/windowsZones.xml" "$out/"
}

# Debian builds cpp-httplib split into a header and a shared library; the header-only form the
# program uses is the source package's httplib.h (with Debian's patches).
build_httplib() {
  local src
  src=$(unpack cpp-httplib)
  mkdir -p "$PREFIX/include"
  cp "$src/httplib.h" "$PREFIX/include/"
  write_pc cpp-httplib 0.11.4 "" "-lws2_32"
}

build_json() {
  cmake_lib json "$(unpack nlohmann-json3)" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_googletest() {
  cmake_lib googletest "$(unpack googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# The library alone (not its tools and examples, which compile much of it a second time), and
# only the glass backend the program opens. C++14: in C++17 the Windows headers' byte clashes
# with std::byte. Without the remote backend, configure leaves out the socket length type that
# common/ still names (Winsock's is int). The compiler's _FORTIFY_SOURCE checks need libssp.
build_xapian() {
  local src
  src=$(unpack xapian-core)
  mkdir -p "$WORK/build/xapian" && cd "$WORK/build/xapian"
  "$src/configure" --host=$HOST CC="${CCACHE:+$CCACHE }$CC" CXX="${CCACHE:+$CCACHE }$CXX" \
    --prefix="$PREFIX" --disable-shared --enable-static --disable-documentation \
    --disable-backend-chert --disable-backend-inmemory --disable-backend-remote \
    CPPFLAGS="-DSOCKLEN_T=int" CXXFLAGS="-O2 -std=gnu++14" >>"$LOG" 2>&1
  make -j "$JOBS" libxapian.la >>"$LOG" 2>&1
  make install-libLTLIBRARIES install-incHEADERS install-xapianincludeHEADERS \
    install-nodist_xapianincludeHEADERS >>"$LOG" 2>&1
  rm -f "$PREFIX/lib/libxapian.la"
  write_pc xapian-core 1.4.22 "" "-lxapian -lz -lrpcrt4 -lws2_32 -lssp"
}

version_of() { # library -> the pinned version(s) it is built from
  case $1 in
    zlib) dpkg-query -W -f='${Version}' libz-mingw-w64-dev ;;
    sqlite3) pinned SOURCES sqlite3 | cut -d' ' -f1 ;;
    fmt) pinned SOURCES fmtlib | cut -d' ' -f1 ;;
    json) pinned SOURCES nlohmann-json3 | cut -d' ' -f1 ;;
    httplib) pinned SOURCES cpp-httplib | cut -d' ' -f1 ;;
    date) echo "$(pinned SOURCES howardhinnant-date | cut -d' ' -f1), tzdata $(pinned SOURCES tzdata | cut -d' ' -f1)" ;;
    xapian) pinned SOURCES xapian-core | cut -d' ' -f1 ;;
    *) pinned SOURCES "$1" | cut -d' ' -f1 ;;
  esac
}

# Compiles and runs the check program (tools/windows/deps_check) under wine.
check_prefix() {
  local dir=$WORK/build/check
  cmake -S "$HERE/deps_check" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PREFIX/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DHAMLO_WINE="$HERE/wine.sh" -DHAMLO_TZDATA="$PREFIX/share/tzdata" \
    >>"$LOG" 2>&1
  cmake --build "$dir" -j "$JOBS" >>"$LOG" 2>&1
  "$HERE/wine.sh" start >>"$LOG" 2>&1
  ctest --test-dir "$dir" --output-on-failure >>"$LOG" 2>&1
}

run_step() { # name label function
  local name=$1 label=$2 fn=$3 t0=$SECONDS
  LOG=$LOGS/$name.log
  : >"$LOG"
  printf '  %-46s building... ' "$label"
  # Not as an if's condition: there, errexit would be off inside the build function.
  set +e
  (
    set -e
    "$fn"
  ) </dev/null
  local status=$?
  set -e
  if [ "$status" != 0 ]; then
    echo "FAILED after $((SECONDS - t0)) s; the end of $LOG:"
    tail -n 25 "$LOG" | sed 's/^/    /'
    exit 1
  fi
  echo "built in $((SECONDS - t0)) s"
  touch "$STAMPS/$name"
}

# The check's stamp is named by its sources: a changed check runs again on the same prefix.
check_stamp() {
  echo "check-$(cat "$HERE"/deps_check/* | sha256sum | cut -c1-12)"
}

# A build that failed leaves its work folder for its logs' sake; the next build of another prefix
# removes it, unless that build is still running.
remove_stale_work() {
  local dir lock
  for dir in "$CACHE"/work-*; do
    [ -d "$dir" ] && [ "$dir" != "$WORK" ] || continue
    lock=$CACHE/deps-${dir##*/work-}.lock
    if [ ! -e "$lock" ] || flock -n "$lock" true; then
      rm -rf "$dir"
    fi
  done
}

main() {
  mkdir -p "$PREFIX"
  # Two clones building the same prefix at once take turns; the second then reuses.
  exec 9>"$PREFIX.lock"
  if ! flock -n 9; then
    echo "deps: waiting for another build of $PREFIX"
    flock 9
  fi
  mkdir -p "$LOGS" "$STAMPS"
  remove_stale_work
  echo "windows deps: $PREFIX"
  [ -f "$PREFIX/toolchain.cmake" ] || write_toolchain
  local t0=$SECONDS lib built=0
  for lib in "${LIBS[@]}"; do
    if [ -f "$STAMPS/$lib" ]; then
      printf '  %-46s reused\n' "$lib $(version_of "$lib")"
    else
      run_step "$lib" "$lib $(version_of "$lib")" "build_$lib"
      built=1
    fi
  done
  if [ ! -f "$STAMPS/$(check_stamp)" ]; then
    run_step "$(check_stamp)" "check under wine" check_prefix
    built=1
  fi
  if [ "$built" = 1 ]; then
    rm -rf "$WORK"
    echo "windows deps: ready in $((SECONDS - t0)) s"
  fi
}

main
