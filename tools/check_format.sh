#!/usr/bin/env bash
# Every C++ file git tracks is as clang-format (the .clang-format at the root) writes it.
#   tools/check_format.sh          lists the files that differ; exit 1 if any
#   tools/check_format.sh --fix    rewrites them
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format=$(command -v clang-format-14 || command -v clang-format)
list() { git ls-files -z '*.h' '*.cpp' | grep -zv '^third_party/'; }
if [ "${1:-}" = "--fix" ]; then
  list | xargs -0 -n 40 -P "$(nproc)" "$format" -i
  exit 0
fi
# One line per file that differs, written whole by the process that checked it.
bad=$(list | xargs -0 -n 20 -P "$(nproc)" sh -c \
  'for f; do "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$format" | sort)
if [ -n "$bad" ]; then
  printf 'format: %s\n' $bad
  echo "format: $(wc -w <<<"$bad") files differ from clang-format; run tools/check_format.sh --fix"
  exit 1
fi
echo "format: every C++ file is clang-format clean"
