#!/usr/bin/env bash
# Proves that the repository alone is enough for the tests that read its test data: exports the
# last commit with `git archive` into a fresh temporary folder that has no folder named "shared"
# anywhere above it, configures the ci preset there, builds only the terminal codec tests and
# runs them. The compiler cache is shared with the other builds, so this takes seconds once
# they have run. The folder is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

base=$(mktemp -d "${TMPDIR:-/tmp}/velkora-export.XXXXXX")
trap 'rm -rf "$base"' EXIT
above=$base
while [[ $above != / ]]; do
  if [[ -e $above/shared ]]; then
    echo "test-export.sh: $above/shared exists above the export; set TMPDIR to a folder without one" >&2
    exit 1
  fi
  above=$(dirname "$above")
done

source_dir=$base/velkora
mkdir "$source_dir"
git archive --format=tar HEAD | tar -x -C "$source_dir"
echo "exported $(git rev-parse --short HEAD) into $source_dir"
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "note: uncommitted changes are not part of the export"
fi

cd "$source_dir"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset ci >"$base/configure.log" 2>&1 || {
  cat "$base/configure.log"
  exit 1
}
cmake --build --preset ci --target terminal_codec_tests
ctest --preset ci -R '^terminal_codec_tests$' --no-tests=error
