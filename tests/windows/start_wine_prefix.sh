#!/usr/bin/env bash
# Test set-up under wine: makes the prefix in $WINEPREFIX once, and keeps its wineserver
# running for 10 s after the last program ends, so that each test program starts warm
# (a cold start costs several seconds).
set -euo pipefail
mkdir -p "$WINEPREFIX"
wineserver -p10 || true # exits 2 when a server of the prefix is running already
wine wineboot --init
