#!/usr/bin/env bash
# Installs what is missing, builds the test suite (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it with ctest: headless, in temporary
# user folders, inside a private network namespace where only loopback exists,
# with a real Secret Service (gnome-keyring) on a private D-Bus session.
# The sources are checked against .clang-format first; the fuzz targets are
# built and run once over their seeds (scripts/fuzz.sh check).
# Extra arguments go to ctest (for example -R Settings).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/test"

"$root/scripts/deps.sh"
# The sources keep the layout of .clang-format.
"$root/scripts/check-format.sh"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DVESK_SANITIZE=ON -DVESK_WERROR=ON -DVESK_UNITY_BUILD=OFF -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=OFF >/dev/null
# Sources are globbed: after files were added, make AutoMoc look again
# (an existing build otherwise misses the new classes' meta-objects).
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
# VESK_JOBS limits the build's parallelism (default: every core).
cmake --build "$build" -j "${VESK_JOBS:-$(nproc)}"

# The fuzz targets (clang, build/fuzz) must keep building, and each must
# pass its own seeds.
"$root/scripts/fuzz.sh" check

# A private network namespace: as root directly, otherwise in a user namespace.
unshare_args=(-n)
if [ "$(id -u)" -ne 0 ]; then
    unshare_args=(-r -n)
fi
exec unshare "${unshare_args[@]}" -- "$root/scripts/test-isolated.sh" "$build" "$@"
