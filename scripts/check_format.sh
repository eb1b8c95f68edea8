#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the tree is not as .clang-format has it. With --fix it
# formats them in place instead. CLANG_FORMAT names another clang-format than Debian's clang-format-16.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-16}
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$clang_format" -i
  exit 0
fi
complaints=$(mktemp)
trap 'rm -f "$complaints"' EXIT
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$clang_format" --dry-run --Werror 2>"$complaints"; then
  grep -o '^[^:]*\.\(cpp\|h\|c\):' "$complaints" | sort -u | sed 's/:$//; s/^/not formatted: /' >&2
  echo "format: scripts/check_format.sh --fix formats them" >&2
  exit 1
fi
