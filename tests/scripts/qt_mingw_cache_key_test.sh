#!/usr/bin/env bash
# The cache folder of Qt for mingw follows what shapes that Qt: scripts/build-qt-mingw.sh, run on
# a copy of its inputs, names the same folder while nothing that shapes the build changes, and
# another one after an edit of a patch, the recipe or the toolchain settings; --check then no
# longer reports the old Qt as cached. Nothing is built.
#
#   qt_mingw_cache_key_test.sh <source folder>
set -euo pipefail
source "$(dirname "$0")/../shell_checks.sh"

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/cmake"
cp "$source_dir/scripts/build-qt-mingw.sh" "$work/scripts/"
cp -r "$source_dir/scripts/qt-mingw" "$work/scripts/"
cp "$source_dir/cmake/mingw-w64-target.cmake" "$work/cmake/"
export VELKORA_QT_MINGW_CACHE=$work/cache
script=$work/scripts/build-qt-mingw.sh
patches=("$work"/scripts/qt-mingw/*.patch)
patch_file=${patches[0]}

prefix() { bash "$script" --prefix; }
check_status() {
  local status=0
  bash "$script" --check >"$work/check.out" 2>&1 || status=$?
  echo "$status"
}

first=$(prefix)
if [[ ! $first =~ ^$work/cache/qt-[0-9.]+-[0-9a-f]{12}-mingw$ ]]; then
  fail "the folder is not qt-<version>-<key>-mingw in the cache: $first"
fi
expect_equal "the same inputs name the same folder" "$first" "$(prefix)"

# What does not shape Qt leaves the key alone: the script's opening comment.
sed -i '2s/$/ (edited)/' "$script"
expect_equal "an edit above the recipe keeps the folder" "$first" "$(prefix)"

# Each input that shapes Qt gives a folder of its own; undoing the edit gives the first back.
expect_new_folder() { # what file sed-expression
  cp "$2" "$work/saved"
  sed -i "$3" "$2"
  if cmp -s "$2" "$work/saved"; then
    fail "$1: the edit changed nothing in $2"
  fi
  local changed
  changed=$(prefix)
  if [[ $changed == "$first" ]]; then
    fail "$1 keeps the folder $first"
  else
    echo "ok: $1 gives another folder"
  fi
  cp "$work/saved" "$2"
  expect_equal "$1, undone, gives the first folder again" "$first" "$(prefix)"
}
expect_new_folder "an edited patch" "$patch_file" '$s/$/\n/'
expect_new_folder "a feature switched" "$script" 's/-DFEATURE_sql=OFF/-DFEATURE_sql=ON/'
expect_new_folder "an edited guard" "$script" 's/dynamicgl opengl$/dynamicgl opengles2/'
expect_new_folder "another compiler" "$work/cmake/mingw-w64-target.cmake" \
  's/g++-posix/g++-win32/'
cp "$patch_file" "$work/scripts/qt-mingw/zz-another.patch"
if [[ $(prefix) == "$first" ]]; then
  fail "an added patch keeps the folder"
else
  echo "ok: an added patch gives another folder"
fi
rm "$work/scripts/qt-mingw/zz-another.patch"

# --check: status 1 with nothing installed, 0 once the folder is complete, and 1 again once a
# patch changed, although the Qt of the old patch is still installed.
expect_equal "--check without an installed Qt" 1 "$(check_status)"
mkdir -p "$first"
expect_equal "--check with an incomplete folder" 1 "$(check_status)"
touch "$first/.complete"
expect_equal "--check with the complete folder" 0 "$(check_status)"
grep -q "cached in $first" "$work/check.out" || fail "--check does not name the folder: $(cat "$work/check.out")"
printf '\n' >>"$patch_file"
expect_equal "--check after a patch changed" 1 "$(check_status)"
grep -q "is not in $work/cache/qt-" "$work/check.out" || fail "--check does not say it is missing: $(cat "$work/check.out")"

if ((failures != 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all cache key checks passed"
