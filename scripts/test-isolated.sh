#!/usr/bin/env bash
# Runs inside the private network namespace made by test.sh: brings loopback
# up, makes fresh user folders, starts a virtual X display for the tests that
# need one, starts a private D-Bus session and runs ctest.
set -euo pipefail
build="$1"
shift

ip link set lo up

scratch="$(mktemp -d /tmp/vesk-suite-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" "$scratch/home" "$scratch/data" "$scratch/config"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export QT_QPA_PLATFORM=offscreen
# With a display and a locked keyring the Secret Service would show a prompt.
unset DISPLAY WAYLAND_DISPLAY

# The tests of what only a window system shows (tests/x11) use a virtual X
# display of their own; every other test stays headless. Xvfb picks a free
# display number and writes it to the file. It never resets: the X tests come
# and go one after another, and a client that connects while the server resets
# after the last one left can be left unanswered.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 1 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
    cat "$scratch/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
fi
export VESK_TEST_X_DISPLAY=":$(head -n 1 "$scratch/display")"

status=0
dbus-run-session -- "$(dirname "${BASH_SOURCE[0]}")/test-session.sh" "$build" "$@" || status=$?
exit $status
