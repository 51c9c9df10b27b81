#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1
XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cmake --preset ci
cmake --build --preset ci
ctest --preset ci

# The .deb and the portable .tar.gz, built and installed in a throwaway folder.
bash scripts/test-package.sh

# The Windows layer: cross-built with mingw-w64 and tested under wine (WITH_WINDOWS=0 skips it).
if [[ "${WITH_WINDOWS:-1}" == 1 ]]; then
  bash scripts/test-windows.sh
fi

# Sanitizers (AddressSanitizer + UndefinedBehaviorSanitizer over every test, ThreadSanitizer
# over the concurrency tests), then every fuzz target for 30 s. Any report or crash fails CI.
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh 30
