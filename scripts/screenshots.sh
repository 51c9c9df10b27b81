#!/usr/bin/env bash
# Renders every screen of the window in the Light and the Dark mode.
#
#   screenshots.sh           the Linux build, offscreen: on a 1920 × 1080 screen at 100 % scale
#                            in docs/screenshots/, on a 1366 × 768 one in
#                            docs/screenshots/1366x768/, and on the 1920 × 1080 one at 150 %
#                            scale in docs/screenshots/scale-150/
#   screenshots.sh windows   the Windows build (preset mingw) under wine, on the Windows
#                            platform of a virtual X display: docs/screenshots/windows/
#
# The pages hold the sample account of tools/render_screens/sample_account.json. The Windows
# build has no fake service of its own: the Linux build's (preset ci) serves the sample account,
# and its test authority is trusted in the wine prefix of build/mingw.
set -euo pipefail
cd "$(dirname "$0")/.."

sample=tools/render_screens/sample_account.json
XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR

if [[ ${1:-} != windows ]]; then
  preset="${PRESET:-ci}"
  [[ -d "build/$preset" ]] || cmake --preset "$preset"
  cmake --build "build/$preset" -j2 --target render_screens
  render=("build/$preset/tools/render_screens/render_screens")
  screens=tests/gui/screens
  mkdir -p docs/screenshots/1366x768 docs/screenshots/scale-150
  QT_QPA_PLATFORM=offscreen:configfile=$screens/desktop.json QT_SCALE_FACTOR=1 \
    "${render[@]}" docs/screenshots "$sample"
  QT_QPA_PLATFORM=offscreen:configfile=$screens/laptop.json QT_SCALE_FACTOR=1 \
    "${render[@]}" docs/screenshots/1366x768 "$sample"
  QT_QPA_PLATFORM=offscreen:configfile=$screens/desktop.json QT_SCALE_FACTOR=1.5 \
    "${render[@]}" docs/screenshots/scale-150 "$sample"
  exit 0
fi

[[ -d build/ci ]] || cmake --preset ci
cmake --build build/ci -j2 --target fake_service
[[ -d build/mingw ]] || cmake --preset mingw
if ! grep -q '^VELKORA_QT_MINGW_PREFIX:PATH=.' build/mingw/CMakeCache.txt; then
  echo "screenshots.sh: build/mingw has no Qt for mingw (scripts/build-qt-mingw.sh builds it)" >&2
  exit 1
fi
cmake --build build/mingw -j2 --target render_screens trust_test_authority
qt_prefix=$(sed -n 's/^VELKORA_QT_MINGW_PREFIX:PATH=//p' build/mingw/CMakeCache.txt)

export WINEPREFIX="$PWD/build/mingw/wineprefix" WINEDEBUG=-all WINEPATH="Z:$qt_prefix/bin"
export FONTCONFIG_FILE="$PWD/tests/windows/wine-fonts.conf"
unset QT_QPA_PLATFORM
export QT_SCALE_FACTOR=1
bash tests/windows/start_wine_prefix.sh
certificates="Z:$PWD/build/ci/testing/fake_service/certificates"
wine build/mingw/tests/windows/trust_test_authority.exe "$certificates/ca.pem" \
  "$certificates/server.pem"
# The session begun without a display would keep a desktop of 1024 x 768 for the renderer: end
# it, so that the renderer begins one on the virtual display.
wineserver -k 2>/dev/null || true
wineserver -w
mkdir -p docs/screenshots/windows
# shellcheck disable=SC2016 # expanded by the inner shell, once the service runs
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  bash tests/windows/with_fake_service.sh build/ci "$sample" \
  bash -c 'wine "$0" docs/screenshots/windows "$1" "$VELKORA_FAKE_SERVICE_URL"' \
  build/mingw/tools/render_screens/render_screens.exe "$sample"
wineserver -w || true
