#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program. Without a real service configured in
# config.json it runs against the local demo: a fake cloud service and three simulated
# terminals on 127.0.0.1, 127.0.0.2 and 127.0.0.3 (see scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset ci >/dev/null
cmake --build --preset ci --target velkora fake_service terminal_simulator
exec bash scripts/demo.sh build/ci
