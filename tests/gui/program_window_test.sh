#!/usr/bin/env bash
# The program opens its window from the module that lies beside it, wherever the two lie, and
# says why when the module is missing.
#   program_window_test.sh <program> <window module>
set -euo pipefail
source "$(dirname "$0")/../shell_checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/program" "$work/runtime"
chmod 700 "$work/runtime"
cp "$1" "$2" "$work/program/"
program=$work/program/$(basename "$1")
run_env=(env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" HOME="$work")

expect_window_opens "the window opens from the module beside the program" "$work/window.printed" \
  "${run_env[@]}" "$program"

rm "$work/program/$(basename "$2")"
status=0
"${run_env[@]}" "$program" >"$work/missing.printed" 2>&1 || status=$?
expect_equal "without the module the program exits with status 1" 1 "$status"
if grep -q "^The window cannot be opened: cannot load .*$(basename "$2")" "$work/missing.printed"; then
  echo "ok: it names the module it could not load"
else
  fail "no reason given for the missing module"
  cat "$work/missing.printed" >&2
fi
exit $((failures > 0))
