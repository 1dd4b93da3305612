#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer) under build/fuzz and runs one:
#   psd        the PSD reader, seeded with the shared PSD fixtures too
#   container  the container reader (unpacking a ".vesk" file)
#   replay     the operation log's replay into a board
#   stun       a STUN server's answer to a Binding Request
#   sharelink  a pasted share link
#   discovery  a discovery datagram (presence announcement and broadcast)
#   handshake  the handshake messages a peer sends, as responder or
#              initiator, and the first record after them
#   record     the message a peer sends in a record once the connection is secure
#   notehtml   a note's HTML, as a board stores it, read, measured, laid out
#              and painted: nothing past the note's bounds (tables, cells,
#              depth, extent) or its budget may reach its document, and
#              each input may take at most three times the processor time
#              of the costliest sound note (a cost no bound foresees), which
#              the target measures as it starts
# Every target is seeded with fuzz/corpus/<target>. New inputs go to
# build/fuzz/corpus/<target>, a crashing input to build/fuzz/artifacts.
# Usage: scripts/fuzz.sh [target] [seconds] [libFuzzer options...]
# (default psd for 600 s), e.g. scripts/fuzz.sh replay 900 -jobs=4 -workers=4,
# or scripts/fuzz.sh container 0 to run until stopped.
#   scripts/fuzz.sh check   builds every target and runs each once over its
#                           seeds (the test command does this)
#   scripts/fuzz.sh seeds   writes the network targets' seeds into
#                           fuzz/corpus (after a change to what they hold)
# VESK_JOBS limits the build's parallelism (default: every core).
# VESK_FUZZ_SANITIZE=OFF builds the targets without the sanitizers, under
# build/fuzz-plain: a target that holds each input to a time limit (notehtml)
# then holds it at the program's own speed, e.g.
#   VESK_FUZZ_SANITIZE=OFF scripts/fuzz.sh notehtml 1800
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${VESK_FUZZ_SANITIZE:-ON}"
if [ "$sanitize" = "ON" ]; then
    build="$root/build/fuzz"
else
    build="$root/build/fuzz-plain"
fi
targets=(psd container replay stun sharelink discovery handshake record notehtml)

build() {
    "$root/scripts/deps.sh" clang libclang-rt-14-dev
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE="$sanitize" -DVESK_WERROR=ON \
        -DVESK_BUILD_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" --target "$1" -j "${VESK_JOBS:-$(nproc)}"
}

# seeds and options of a target, into the arrays of the same names
configure() {
    seeds=()
    options=()
    case "$1" in
    psd)
        seeds+=("$root/fuzz/corpus/psd")
        if [ -d "$root/../shared/fixtures/psd" ]; then
            seeds+=("$root/../shared/fixtures/psd")
        else
            echo "fuzz.sh: no fixtures at ../shared/fixtures/psd, starting from fuzz/corpus/psd alone" >&2
        fi
        # A decoded picture may take up to the reader's budget (1 GiB) plus the image.
        options+=(-rss_limit_mb=4096 -max_len=262144)
        ;;
    *)
        seeds+=("$root/fuzz/corpus/$1")
        options+=(-rss_limit_mb=2048 -max_len=65536)
        ;;
    esac
    if [ -f "$root/fuzz/$1.dict" ]; then
        options+=(-dict="$root/fuzz/$1.dict")
    fi
}

export QT_QPA_PLATFORM=offscreen
# intercept_tls_get_addr=0: see tests/CMakeLists.txt (the leak check at exit
# otherwise faults on a block of dynamic thread-local storage it misjudges).
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

case "${1:-}" in
check)
    build fuzz_all
    # Every seed once, no new inputs: a seed that crashes, leaks or times out fails.
    for target in "${targets[@]}"; do
        configure "$target"
        if ! output="$("$build/fuzz/fuzz_$target" -runs=0 -timeout=60 "${options[@]}" "${seeds[@]}" 2>&1)"; then
            echo "$output" >&2
            echo "fuzz.sh: a seed of $target fails" >&2
            exit 1
        fi
        echo "fuzz_$target: $(echo "$output" | grep -m1 DONE || echo "$output" | tail -n 1)"
    done
    exit 0
    ;;
seeds)
    build fuzz_seeds
    exec "$build/fuzz/fuzz_seeds" "$root/fuzz/corpus"
    ;;
esac

target=psd
for known in "${targets[@]}"; do
    if [ "${1:-}" = "$known" ]; then
        target="$1"
        shift
        break
    fi
done
seconds="${1:-600}"
shift || true

build "fuzz_$target"
configure "$target"
corpus="$build/corpus/$target"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
exec "$build/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=30 "${options[@]}" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$@" "$corpus" "${seeds[@]}"
