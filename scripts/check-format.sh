#!/usr/bin/env bash
# Fails when a C++ source under src, tests, bench or fuzz strays from the
# layout of the root .clang-format, naming the lines. With --fix, formats
# them in place instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -d '' files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "check-format.sh: the files above stray from .clang-format; scripts/check-format.sh --fix formats them" >&2
    exit 1
fi
