#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the tracked C++ sources are laid out as .clang-format says.
#   scripts/format-check.sh          check; fails naming each file that differs
#   scripts/format-check.sh --fix    format those files in place instead
#   scripts/format-check.sh FILE...  only these files
# Generated sources live in the build folders and are never tracked;
# third-party code goes under a third_party/ folder, which is left out.
# clang-format's layout differs from one major version to the next: the
# tree follows version 14 (Debian 12's); CLANG_FORMAT names another binary.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" > /dev/null; then
  echo "format-check: $clang_format not found (apt-get install clang-format)" >&2
  exit 2
fi
version=$("$clang_format" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "format-check: $clang_format is version ${version:-unknown}; the tree follows 14" >&2
  exit 2
fi

fix=0
if [ "${1:-}" = --fix ]; then
  fix=1
  shift
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp' ':(exclude,glob)**/third_party/**')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "format-check: no file to check" >&2
  exit 0
fi

if [ "$fix" = 1 ]; then
  # Twice: clang-format 14 settles some aligned initializer lists only on a
  # second pass.
  for _ in 1 2; do
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 "$clang_format" -i --style=file
  done
  exit 0
fi
if ! printf '%s\0' "${files[@]}" |
    xargs -0 -n 16 "$clang_format" --dry-run -Werror --style=file --ferror-limit=3; then
  echo "format-check: the files above are not formatted; ./scripts/format-check.sh --fix formats them" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted as .clang-format says"
