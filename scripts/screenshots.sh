#!/usr/bin/env bash
# Renders every screen of the window in the Light and the Dark mode to docs/screenshots/.
# Offscreen, at 100 % scale, so the pictures do not depend on a display.
set -euo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1
XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR

preset="${PRESET:-ci}"
[[ -d "build/$preset" ]] || cmake --preset "$preset"
cmake --build "build/$preset" -j2 --target render_screens
"build/$preset/tools/render_screens/render_screens" docs/screenshots
