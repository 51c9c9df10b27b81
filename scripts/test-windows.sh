#!/usr/bin/env bash
# The Windows cross build (preset mingw) and its tests under wine. Needs the Linux build of the
# ci preset (build/ci) for the test servers of the end-to-end runs; scripts/test.sh builds it
# first. The wine prefix lives in build/mingw/wineprefix. With Qt for mingw in its cache
# (scripts/build-qt-mingw.sh), the build has the window, and the window's tests run too.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEPREFIX="$PWD/build/mingw/wineprefix" WINEDEBUG=-all
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

for program in cmake ninja x86_64-w64-mingw32-g++-posix wine wineserver makensis; do
  if ! command -v "$program" >/dev/null; then
    echo "test-windows.sh: $program is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
for server in fake_service/fake_service terminal_simulator/terminal_simulator; do
  if [[ ! -x build/ci/testing/$server ]]; then
    echo "test-windows.sh: build/ci/testing/$server is missing: build the ci preset first" >&2
    exit 1
  fi
done

cmake --preset mingw
if grep -q '^VELKORA_QT_MINGW_PREFIX:PATH=.' build/mingw/CMakeCache.txt; then
  echo "test-windows.sh: building with the window (Qt for mingw found)"
else
  echo "test-windows.sh: building WITHOUT the window (no Qt for mingw: scripts/build-qt-mingw.sh)"
fi
cmake --build --preset mingw
status=0
ctest --preset mingw || status=$?
# The clean-up test has ended the prefix's server; should ctest have stopped before it, end it
# here, and let its programs go before anything removes the prefix.
wineserver -k 2>/dev/null || true
wineserver -w || true
# The installer, made with CPack and makensis, installed and uninstalled in a prefix of its own.
# VELKORA_WINDOWS_STAGE_DIR names a staging folder to pack instead of the build's program; a
# build with the window packs the folder scripts/stage-windows.sh gathers (the Qt DLLs with it).
stage_dir=${VELKORA_WINDOWS_STAGE_DIR:-}
if [[ -z $stage_dir ]] && grep -q '^VELKORA_QT_MINGW_PREFIX:PATH=.' build/mingw/CMakeCache.txt; then
  stage_dir=$PWD/build/mingw/stage/Velkora
  bash scripts/stage-windows.sh build/mingw "$stage_dir" || status=$?
fi
bash tests/packaging/windows_installer_test.sh build/mingw build/mingw/installer-test \
  "$stage_dir" || status=$?
exit "$status"
