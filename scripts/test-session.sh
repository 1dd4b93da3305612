#!/usr/bin/env bash
# Runs inside the private D-Bus session: starts gnome-keyring's Secret Service,
# unlocked, waits until it owns its bus name, then runs the suite.
set -euo pipefail
build="$1"
shift

eval "$(printf 'vesk-test-keyring' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        break
    fi
    sleep 0.1
done

status=0
ctest --test-dir "$build" --no-tests=error --output-on-failure -j "${VESK_JOBS:-$(nproc)}" "$@" || status=$?
exit $status
