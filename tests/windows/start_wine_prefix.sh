#!/usr/bin/env bash
# Test set-up under wine: makes the prefix in $WINEPREFIX once and starts its wineserver for
# the whole test run; the clean-up test wine_prefix_stop ends it.
#
# The server persists without a time limit. One started with a limit (wineserver -p<seconds>)
# begins to shut the prefix down once no program has run for that long: it stops the
# prefix's own background programs and then kills every process still attached. A test
# program that starts while that happens dies at once, without a word under WINEDEBUG=-all.
# On a busy machine the pause between two test programs can be long enough for it.
set -euo pipefail
mkdir -p "$WINEPREFIX"
# A server left by an earlier run (perhaps with a time limit) goes first; -w waits for it.
wineserver -k 2>/dev/null || true
wineserver -w
# Neither the server nor wineboot may see CTest's output pipes: the server keeps its standard
# error open, and every file a program passes on as a standard handle (wineboot passes its own
# to the background programs it starts). Holding CTest's pipe for good, they would make CTest
# wait for this test to end for ever.
wineserver -p </dev/null >/dev/null 2>&1
output=$(mktemp)
trap 'rm -f "$output"' EXIT
if ! wine wineboot --init </dev/null >"$output" 2>&1; then
  cat "$output" >&2
  exit 1
fi
