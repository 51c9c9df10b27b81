#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Where CI is set, the scheduler's test of the real crontab runs; a task it creates needs a
# running cron daemon, or creating fails as it would for an operator. On a CI machine (root,
# no init system) the daemon install-deps.sh installed may not be running: start it.
if [[ -n ${CI:-} && $(id -u) == 0 ]] && command -v cron >/dev/null &&
  ! grep -qxE 'cron|crond|fcron' /proc/[0-9]*/comm 2>/dev/null; then
  cron
fi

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
