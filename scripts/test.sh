#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole test suite.
# Ends with the list of stages: each one passed, FAILED, or was SKIPPED (and why).
#
# The Windows stage (WITH_WINDOWS=0 skips it) builds the window when Qt for mingw is in its
# cache. Building that Qt takes long, so a run builds it only while the time left in its budget
# allows: VELKORA_CI_BUDGET_MIN (60) minus the time spent so far must cover
# VELKORA_QT_BUILD_MIN (45: about 36 min on two quiet cores) plus VELKORA_AFTER_QT_MIN (20, the
# stages after it). With those defaults a fresh run never builds Qt (it would take about an
# hour); a larger budget lets it. The build is stopped when it would eat into those 20
# minutes; the Windows stage then runs without the window. That is VELKORA_BUILD_QT=auto, the
# default; never builds no Qt here, always builds it whatever the time.
set -euo pipefail
cd "$(dirname "$0")/.."

summary=()
current=""
report() {
  local status=$?
  if [[ -n $current ]]; then
    summary+=("$current: FAILED after $((SECONDS - stage_started)) s")
  fi
  echo
  echo "== stages ($((SECONDS / 60)) min $((SECONDS % 60)) s in all) =="
  printf '  %s\n' "${summary[@]}"
  exit "$status"
}
trap report EXIT
stage_started=0
stage() {
  current=$1
  shift
  stage_started=$SECONDS
  echo
  echo "== $current =="
  "$@"
  summary+=("$current: passed in $((SECONDS - stage_started)) s")
  current=""
}
skipped() {
  summary+=("$1: SKIPPED ($2)")
  echo
  echo "== $1: SKIPPED ($2) =="
}

stage "install dependencies" bash scripts/install-deps.sh
stage "formatting" bash scripts/check-format.sh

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

linux_build() {
  cmake --preset ci
  cmake --build --preset ci
}
stage "Linux build" linux_build
stage "Linux tests" ctest --preset ci
# The codec tests once more, from a copy of the last commit alone (git archive) in a folder with
# nothing of ours above it: the repository carries all the data its tests read.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  stage "codec tests from an exported copy" bash scripts/test-export.sh
else
  skipped "codec tests from an exported copy" "not a git checkout: nothing to export"
fi

# The .deb and the portable .tar.gz, built and installed in a throwaway folder.
stage "Linux packages" bash scripts/test-package.sh

# The Windows layer: cross-built with mingw-w64 and tested under wine.
qt_cached() { bash scripts/build-qt-mingw.sh --check >/dev/null 2>&1; }
if [[ "${WITH_WINDOWS:-1}" != 1 ]]; then
  skipped "Qt for mingw" "WITH_WINDOWS=0"
  skipped "Windows build and tests under wine" "WITH_WINDOWS=0"
else
  budget=$((${VELKORA_CI_BUDGET_MIN:-60} * 60))
  after_qt=$((${VELKORA_AFTER_QT_MIN:-20} * 60))
  needed=$((${VELKORA_QT_BUILD_MIN:-45} * 60 + after_qt))
  if qt_cached; then
    summary+=("Qt for mingw: cached")
  elif [[ ${VELKORA_BUILD_QT:-auto} == never ]]; then
    skipped "Qt for mingw" "not cached; VELKORA_BUILD_QT=never"
  elif [[ ${VELKORA_BUILD_QT:-auto} == always ]]; then
    stage "Qt for mingw (built, not cached)" nice -n 5 bash scripts/build-qt-mingw.sh
  elif ((SECONDS + needed <= budget)); then
    limit=$((budget - after_qt - SECONDS))
    current="Qt for mingw (built, not cached)"
    stage_started=$SECONDS
    echo
    echo "== $current, stopped after $((limit / 60)) min at the latest =="
    qt_status=0
    timeout "$limit" nice -n 5 bash scripts/build-qt-mingw.sh || qt_status=$?
    current=""
    if ((qt_status == 124)); then
      skipped "Qt for mingw" "stopped after $((limit / 60)) min to keep the run in its budget; a later run on this machine goes on from there"
    elif ((qt_status != 0)); then
      summary+=("Qt for mingw: FAILED after $((SECONDS - stage_started)) s")
      exit "$qt_status"
    else
      summary+=("Qt for mingw (built, not cached): passed in $((SECONDS - stage_started)) s")
    fi
  else
    skipped "Qt for mingw" "not cached, and $(((budget - SECONDS) / 60)) min left of the budget do not cover building it"
  fi
  if qt_cached; then
    stage "Windows build with the window, tests under wine" bash scripts/test-windows.sh
  else
    stage "Windows build without the window, tests under wine" bash scripts/test-windows.sh
    skipped "the window under wine (GUI tests, window end to end)" "no Qt for mingw"
  fi
fi

# Sanitizers (AddressSanitizer + UndefinedBehaviorSanitizer over every test, ThreadSanitizer
# over the concurrency tests), then every fuzz target for 30 s. Any report or crash fails CI.
stage "sanitizers" bash scripts/test-sanitizers.sh
stage "fuzzing" bash scripts/fuzz.sh 30
