#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for a bounded time from its seed corpus in fuzz/corpus/<target>/.
# Inputs in fuzz/regressions/<target>/ (crashes found earlier) are replayed first.
# Usage: scripts/fuzz.sh [seconds per target, default 45] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-45}"
shift || true
build=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_frame_reader fuzz_attendance_table fuzz_user_table fuzz_packed_time
           fuzz_config_json fuzz_service_documents fuzz_page_texts)
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DVELKORA_FUZZ=ON -DVELKORA_WITH_GUI=OFF \
  -DVELKORA_BUILD_TESTS=OFF -DVELKORA_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
summary=()
for target in "${targets[@]}"; do
  regressions="fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$build/fuzz/$target" "$regressions"/* >"$build/$target.regressions.log" 2>&1 || {
      cat "$build/$target.regressions.log"
      echo "fuzz: $target fails on a regression input" >&2
      exit 1
    }
  fi
  work="$build/work/$target"
  mkdir -p "$work" "$build/crashes"
  log="$build/$target.log"
  if ! "$build/fuzz/$target" "$work" "fuzz/corpus/$target" -max_total_time="$seconds" \
       -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$target-" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target failed; the input is in $build/crashes/ (add it to $regressions/)" >&2
    exit 1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  summary+=("$target: $runs executions in $seconds s")
done
printf 'fuzz: %s\n' "${summary[@]}"
