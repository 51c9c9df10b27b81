#!/usr/bin/env bash
# Runs a command while N CPU-bound busy loops of our own run beside it (2 unless LOAD_PROCESSES
# says otherwise), then stops the loops and exits with the command's status. It shows whether
# the tests hold on a busy machine:
#
#   scripts/with-load.sh scripts/test.sh
#   LOAD_PROCESSES=4 scripts/with-load.sh ctest --preset ci -R winhttp
set -euo pipefail

count=${LOAD_PROCESSES:-2}
if [[ ! $count =~ ^[0-9]+$ ]] || (($# == 0)); then
  echo "usage: [LOAD_PROCESSES=N] $0 <command> [arguments...]" >&2
  exit 2
fi

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${loops[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((i = 0; i < count; i++)); do
  # A shell that only counts: one full processor each, no memory, no files.
  bash -c 'n=0; while :; do n=$((n + 1)); done' &
  loops+=($!)
done
echo "with-load.sh: $count busy loops running (${loops[*]})" >&2

status=0
"$@" || status=$?
echo "with-load.sh: the command exited with status $status; stopping the loops" >&2
exit "$status"
