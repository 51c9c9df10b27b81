#!/usr/bin/env bash
# The Windows cross build (preset mingw) and its tests under wine. Needs the Linux build of the
# ci preset (build/ci) for the test servers of the end-to-end run; scripts/test.sh builds it
# first. The wine prefix lives in build/mingw/wineprefix.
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
cmake --build --preset mingw
status=0
ctest --preset mingw || status=$?
# The clean-up test has ended the prefix's server; should ctest have stopped before it, end it
# here, and let its programs go before anything removes the prefix.
wineserver -k 2>/dev/null || true
wineserver -w || true
# The installer, made with CPack and makensis, installed and uninstalled in a prefix of its own.
# VELKORA_WINDOWS_STAGE_DIR names a staging folder to pack instead of the build's program.
bash tests/packaging/windows_installer_test.sh build/mingw build/mingw/installer-test \
  "${VELKORA_WINDOWS_STAGE_DIR:-}" || status=$?
exit "$status"
