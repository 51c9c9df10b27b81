#!/usr/bin/env bash
# The sanitizer builds of CI. AddressSanitizer + UndefinedBehaviorSanitizer: every test (core,
# integration, end to end; no window). ThreadSanitizer: the tests labelled `concurrency`, built
# alone. Any report stops the test that made it, which fails the run.
# Usage: scripts/test-sanitizers.sh [asan|tsan]...   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(asan tsan)
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
export no_proxy=localhost,127.0.0.1 NO_PROXY=localhost,127.0.0.1

for stage in "${stages[@]}"; do
  started=$SECONDS
  case "$stage" in
    asan)
      cmake --preset asan >/dev/null
      cmake --build --preset asan -j2
      ctest --preset asan
      ;;
    tsan)
      cmake --preset tsan >/dev/null
      mapfile -t targets < <(ctest --test-dir build/tsan -L concurrency -N |
                             sed -n 's/^ *Test *#[0-9]*: *//p')
      if [ ${#targets[@]} -eq 0 ]; then
        echo "test-sanitizers: no test is labelled concurrency" >&2
        exit 1
      fi
      cmake --build build/tsan -j2 --target velkora "${targets[@]}"
      ctest --preset tsan -L concurrency
      ;;
    *)
      echo "test-sanitizers: unknown stage $stage (asan or tsan)" >&2
      exit 2
      ;;
  esac
  echo "test-sanitizers: $stage took $((SECONDS - started)) s"
done
