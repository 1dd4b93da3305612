#!/usr/bin/env bash
# Builds the libFuzzer target of the PSD reader with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer) under build/fuzz and runs it, seeded with the
# shared PSD fixtures. New inputs go to build/fuzz/corpus/psd, a crashing input
# to build/fuzz/artifacts.
# Usage: scripts/fuzz.sh [seconds] [libFuzzer options...]   (default 600 s)
# e.g. scripts/fuzz.sh 900 -jobs=4 -workers=4, or scripts/fuzz.sh 0 to run until stopped.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
seconds="${1:-600}"
shift || true

"$root/scripts/deps.sh" clang libclang-rt-14-dev
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=ON -DVESK_WERROR=ON \
    -DVESK_BUILD_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_psd -j "${VESK_JOBS:-$(nproc)}"

corpus="$build/corpus/psd"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
seeds=()
if [ -d "$root/../shared/fixtures/psd" ]; then
    seeds+=("$root/../shared/fixtures/psd")
else
    echo "fuzz.sh: no fixtures at ../shared/fixtures/psd, starting from the corpus alone" >&2
fi

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# A decoded picture may take up to the reader's budget (1 GiB) plus the image.
exec "$build/fuzz/fuzz_psd" \
    -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=262144 -timeout=30 \
    -dict="$root/fuzz/psd.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$@" "$corpus" "${seeds[@]}"
