#!/usr/bin/env bash
# Checks that every C and C++ file git tracks is laid out as .clang-format says, with clang-format
# 14 in a dry run (nothing is rewritten). Names each file that differs and fails if any does, or
# if a tracked file cannot be checked at all. Other versions of clang-format lay out some
# constructs differently, so no other one is taken in its place.
#
#   tools/check-format.sh              every tracked C/C++ file
#   tools/check-format.sh FILE...      only these (still tracked ones)
set -euo pipefail
cd "$(dirname "$0")/.."

formatter="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "check-format: $formatter not found (Debian package clang-format-14; make deps installs it)" >&2
  exit 1
fi
version="$("$formatter" --version)"
if [[ "$version" != *"clang-format version 14."* ]]; then
  echo "check-format: $formatter is not clang-format 14: $version" >&2
  exit 1
fi

patterns=('*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.inc' '*.ipp')
if [ $# -gt 0 ]; then
  files=()
  for file in "$@"; do
    if ! git ls-files --error-unmatch -- "$file" >/dev/null 2>&1; then
      echo "check-format: $file is not a file git tracks" >&2
      exit 1
    fi
    files+=("$file")
  done
else
  mapfile -d '' files < <(git ls-files -z -- "${patterns[@]}")
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: git lists no C or C++ file to check" >&2
  exit 1
fi

# A file git tracks but the work tree lacks (or cannot read) is an error, not a pass.
unreadable=()
for file in "${files[@]}"; do
  [ -r "$file" ] || unreadable+=("$file")
done
if [ ${#unreadable[@]} -gt 0 ]; then
  printf 'check-format: tracked but not readable here: %s\n' "${unreadable[@]}" >&2
  exit 1
fi

# One formatter per file, side by side; each prints the name of a file that differs.
jobs="${CHECK_FORMAT_JOBS:-$(nproc 2>/dev/null || echo 2)}"
drifting="$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$jobs" sh -c '
    if "$0" --style=file --dry-run --Werror "$1" >/dev/null 2>&1; then exit 0; fi
    # A failure that is not a difference (a file it cannot parse) must show, not pass.
    if ! "$0" --style=file "$1" >/dev/null 2>&1; then echo "cannot format: $1"; exit 0; fi
    echo "$1"' "$formatter" | sort)"

if [ -n "$drifting" ]; then
  count="$(printf '%s\n' "$drifting" | wc -l)"
  echo "check-format: $count of ${#files[@]} C/C++ files differ from .clang-format ($formatter):" >&2
  printf '%s\n' "$drifting" | sed 's/^/  /' >&2
  echo "check-format: see the changes with '$formatter --dry-run FILE', make them with '$formatter -i FILE'" >&2
  exit 1
fi
echo "check-format: all ${#files[@]} C/C++ files git tracks are formatted"
