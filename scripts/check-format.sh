#!/usr/bin/env bash
# Checks every C++ file under version control against .clang-format, with the clang-format that
# scripts/install-deps.sh installs. Lists each file that differs and exits 1 if any does;
# `clang-format -i FILE` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null; then
    formatter="$candidate"
    break
  fi
done
if [[ -z "$formatter" ]]; then
  echo "check-format: clang-format-14 not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
version="$("$formatter" --version)"
if [[ "$version" != *"version 14."* ]]; then
  echo "check-format: $formatter is not version 14: $version" >&2
  exit 2
fi

differing=()
while IFS= read -r -d '' file; do
  if ! "$formatter" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    differing+=("$file")
  fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc')

if ((${#differing[@]} > 0)); then
  echo "check-format: ${#differing[@]} file(s) differ from .clang-format:"
  printf '  %s\n' "${differing[@]}"
  exit 1
fi
echo "check-format: every C++ file matches .clang-format"
