#!/usr/bin/env bash
# Runs inside the private network namespace made by test.sh: brings loopback
# up, makes fresh user folders, starts a private D-Bus session and runs ctest.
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

exec dbus-run-session -- "$(dirname "${BASH_SOURCE[0]}")/test-session.sh" "$build" "$@"
