#!/usr/bin/env bash
# Installs what is missing, builds Vesk in Release and starts it.
# Usage: scripts/run.sh [project.vesk | project-folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=ON >/dev/null
# Sources are globbed: after files were added, make AutoMoc look again
# (an existing build otherwise misses the new classes' meta-objects).
find "$root/build/release" -path '*_autogen/timestamp' -delete 2>/dev/null || true
# The whole build: the program, its crash message helper and the benchmarks.
cmake --build "$root/build/release"

args=()
if [ $# -ge 1 ]; then
    args+=("$(realpath -m -- "$1")")
fi
exec "$root/build/release/bin/Vesk" "${args[@]}"
