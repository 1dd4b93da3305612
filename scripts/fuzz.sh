#!/usr/bin/env bash
# Builds a libFuzzer target with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer) under build/fuzz and runs it:
#   psd        the PSD reader, seeded with the shared PSD fixtures
#   container  the container reader (unpacking a ".vesk" file)
#   replay     the operation log's replay into a board
# The container and replay targets are seeded with fuzz/corpus/<target>.
# New inputs go to build/fuzz/corpus/<target>, a crashing input to
# build/fuzz/artifacts.
# Usage: scripts/fuzz.sh [target] [seconds] [libFuzzer options...]
# (default psd for 600 s), e.g. scripts/fuzz.sh replay 900 -jobs=4 -workers=4,
# or scripts/fuzz.sh container 0 to run until stopped.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
target=psd
case "${1:-}" in
psd | container | replay)
    target="$1"
    shift
    ;;
esac
seconds="${1:-600}"
shift || true

"$root/scripts/deps.sh" clang libclang-rt-14-dev
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=ON -DVESK_WERROR=ON \
    -DVESK_BUILD_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "${VESK_JOBS:-$(nproc)}"

corpus="$build/corpus/$target"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
seeds=()
options=()
case "$target" in
psd)
    if [ -d "$root/../shared/fixtures/psd" ]; then
        seeds+=("$root/../shared/fixtures/psd")
    else
        echo "fuzz.sh: no fixtures at ../shared/fixtures/psd, starting from the corpus alone" >&2
    fi
    # A decoded picture may take up to the reader's budget (1 GiB) plus the image.
    options+=(-rss_limit_mb=4096 -max_len=262144)
    ;;
container)
    seeds+=("$root/fuzz/corpus/container")
    options+=(-rss_limit_mb=2048 -max_len=65536)
    ;;
replay)
    seeds+=("$root/fuzz/corpus/replay")
    options+=(-rss_limit_mb=2048 -max_len=65536)
    export QT_QPA_PLATFORM=offscreen
    ;;
esac

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec "$build/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=30 "${options[@]}" \
    -dict="$root/fuzz/$target.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$@" "$corpus" "${seeds[@]}"
