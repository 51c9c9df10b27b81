#!/usr/bin/env bash
# Builds Qt's base module (Core, Gui, Widgets, Test and the Windows platform plugin) for
# x86_64-w64-mingw32 from Debian's source of the host Qt, and installs it into a cache folder
# ~/.cache/velkora/qt-<version>-<key>-mingw (VELKORA_QT_MINGW_CACHE overrides the parent folder).
# The key is a hash of everything that shapes that Qt: the exact Debian version of its source,
# the recipe at the end of this script (guards, patches applied, features, configure, build and
# install), the patches in scripts/qt-mingw/ and the toolchain settings in
# cmake/mingw-w64-target.cmake. A second run with the same inputs finds the installed tree and
# returns at once; a change to any of them gives a new folder, built anew.
#
# Host tools (moc, rcc, uic) come from the host Qt of the same version (qt6-base-dev-tools).
# The build takes long: about 35 minutes on two quiet cores.
#
#   build-qt-mingw.sh           builds and installs, unless the cache holds it already
#   build-qt-mingw.sh --check   only tells: status 0 when the cache holds it, 1 otherwise
#   build-qt-mingw.sh --prefix  only prints the folder this checkout's Qt is (or would be) in
#   build-qt-mingw.sh --inputs  only prints what the key is a hash of, one input a line
set -euo pipefail

started=$SECONDS
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
target_settings=$(cd "$here/../cmake" && pwd)/mingw-w64-target.cmake
note() { printf '[build-qt-mingw %4ds] %s\n' "$((SECONDS - started))" "$*"; }

cache_root=${VELKORA_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velkora}

# One line per input: its name and the SHA-256 of its content.
key_inputs() {
  printf 'debian-source qt6-base %s\n' "${host_version:-none}"
  printf 'recipe %s\n' "$(sed -n '/^# ---- The recipe/,$p' "$self" | sha256sum | cut -c1-64)"
  printf 'toolchain %s\n' "$(sha256sum <"$target_settings" | cut -c1-64)"
  local fix
  for fix in "$here"/qt-mingw/*.patch; do
    printf 'patch %s %s\n' "$(basename "$fix")" "$(sha256sum <"$fix" | cut -c1-64)"
  done
}
# Sets qt_version, key and prefix from the installed host Qt and the inputs.
find_prefix() {
  host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
  qt_version=${host_version%%+*}
  qt_version=${qt_version:-6.4.2}
  key=$(key_inputs | sha256sum | cut -c1-12)
  prefix="$cache_root/qt-$qt_version-$key-mingw"
}
find_prefix

case ${1:-} in
  --prefix)
    printf '%s\n' "$prefix"
    exit 0
    ;;
  --inputs)
    key_inputs
    exit 0
    ;;
esac
if [[ -f "$prefix/.complete" ]]; then
  note "Qt $qt_version for mingw is cached in $prefix"
  exit 0
fi
if [[ ${1:-} == --check ]]; then
  note "Qt $qt_version for mingw is not in $prefix"
  exit 1
fi

as_root() { if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi; }

# Build dependencies: the host Qt of the same version, the cross compiler and the source tools.
packages=(qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build
  perl python3)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  note "installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
find_prefix
if [[ -f "$prefix/.complete" ]]; then
  note "Qt $qt_version for mingw is cached in $prefix"
  exit 0
fi

# The source and the build of one key have a folder of their own: an interrupted build goes on
# from there, and another key never reuses a source patched or configured differently.
work="$cache_root/work-qt-$qt_version-$key-mingw"
mkdir -p "$work"
cd "$work"

# The source: the same Debian source package as the host Qt, through a deb-src entry.
source_dir=$(find . -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n1)
if [[ -z "$source_dir" ]]; then
  if ! apt-get source --print-uris "qt6-base=$host_version" >/dev/null 2>&1; then
    note "adding a deb-src entry for Debian's sources"
    as_root tee /etc/apt/sources.list.d/velkora-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    as_root apt-get update -q
  fi
  note "fetching the source of qt6-base $host_version"
  apt-get source -q "qt6-base=$host_version"
  source_dir=$(find . -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n1)
fi
source_dir=$(cd "$source_dir" && pwd)
note "source in $source_dir"

# ---- The recipe: everything from this line to the end shapes the installed Qt, and its hash is
# part of the key of the cache folder (any edit below gives a new folder). Keep above this line
# what does not shape the installed Qt.

# Makes every line "#if QT_CONFIG(<feature>)" of a source file ask for <also> as well, once.
guard_feature() { # file feature also
  local file=$1 guarded="QT_CONFIG($2) \&\& QT_CONFIG($3)"
  grep -q "QT_CONFIG($2) && QT_CONFIG($3)" "$file" && return 0
  note "guarding $2 with $3 in $(basename "$file")"
  sed -i "s/^#if QT_CONFIG($2)\$/#if $guarded/" "$file"
  grep -q "QT_CONFIG($2) && QT_CONFIG($3)" "$file" || {
    note "no line '#if QT_CONFIG($2)' in $file"
    exit 1
  }
}
windows_plugin="$source_dir/src/plugins/platforms/windows"
# With Direct2D off, Gui does not build the DirectWrite font database, yet the platform plugin
# uses it when DirectWrite is on; it must depend on Direct2D too, and the plugin then falls back
# to the GDI font database.
guard_feature "$windows_plugin/qwindowsintegration.cpp" directwrite3 direct2d
# OpenGL is off, yet dynamic OpenGL, which only an OpenGL build has, stays on in the configure
# step; the window's code must ask for both.
guard_feature "$windows_plugin/qwindowswindow.cpp" dynamicgl opengl

# Patches of our own, each applied once: see the comment at the top of each file.
for fix in "$here"/qt-mingw/*.patch; do
  if ! patch -d "$source_dir" -p1 -R -s -f --dry-run <"$fix" >/dev/null; then
    note "applying $(basename "$fix")"
    patch -d "$source_dir" -p1 -s -f <"$fix" || {
      note "$(basename "$fix") does not apply to $source_dir"
      exit 1
    }
  fi
done

# The same target settings as our own mingw build, copied so that the installed Qt does not
# refer to a file in a checkout.
toolchain="$work/mingw-w64-toolchain.cmake"
cp "$target_settings" "$toolchain"
cxx_compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' "$toolchain")

build="$work/build"
features=(
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_network=OFF
  -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_icu=OFF
  -DFEATURE_zstd=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF
  # Debian's source has no wintab headers.
  -DFEATURE_tabletevent=OFF
  # Debian's cross-building patch switches this Android tool on.
  -DFEATURE_androiddeployqt=OFF
  -DFEATURE_testlib=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
  -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_system_sqlite=OFF
)
if [[ ! -f "$build/build.ninja" ]]; then
  note "configuring (install prefix $prefix)"
  configure_start=$SECONDS
  cmake -S "$source_dir" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF \
    "${features[@]}" >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log"
    note "configure failed; the whole log is $work/configure.log"
    exit 1
  }
  note "configured in $((SECONDS - configure_start)) s"
fi

jobs=${VELKORA_QT_JOBS:-$(nproc)}
note "building with $jobs jobs (the log is $work/build.log)"
build_start=$SECONDS
# Ninja's status line carries the progress; print one line of it a minute.
cmake --build "$build" --parallel "$jobs" >"$work/build.log" 2>&1 &
builder=$!
while kill -0 "$builder" 2>/dev/null; do
  for _ in $(seq 60); do
    sleep 1
    kill -0 "$builder" 2>/dev/null || break
  done
  step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/build.log" | tail -n1 || true)
  kill -0 "$builder" 2>/dev/null && note "building ${step:-(starting)}"
done
if ! wait "$builder"; then
  grep -B2 -A20 'FAILED' "$work/build.log" | head -n 60 || tail -n 40 "$work/build.log"
  note "build failed; the whole log is $work/build.log"
  exit 1
fi
note "built in $((SECONDS - build_start)) s"

note "installing into $prefix"
cmake --install "$build" >"$work/install.log" 2>&1 || {
  tail -n 20 "$work/install.log"
  exit 1
}
# The mingw runtime the Qt DLLs were built against goes beside them.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  runtime=$("$cxx_compiler" -print-file-name="$dll")
  [[ -f "$runtime" ]] || { note "the mingw runtime $dll was not found"; exit 1; }
  cp "$runtime" "$prefix/bin/"
done
{
  printf 'Qt %s for x86_64-w64-mingw32, built from Debian source %s; key %s of:\n' \
    "$qt_version" "$host_version" "$key"
  key_inputs
} >"$prefix/.complete"
note "Qt $qt_version for mingw is installed in $prefix ($(du -sh "$prefix" | cut -f1)); took $((SECONDS - started)) s"
